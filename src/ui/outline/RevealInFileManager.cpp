/*
 * Turns local file URLs into one request to the desktop's file manager and falls back to opening
 * the first file's folder. The request goes through a process-wide replaceable function when one
 * is set, else over the session bus.
 */
#include "ui/outline/RevealInFileManager.h"

#include "platform/Localization.h"
#include "platform/SessionBus.h"
#include "ui/components/LinkOpener.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

namespace {

RevealInFileManager::ShowItems& showItemsOverride()
{
    // Built on first use, so it does not depend on the order in which statics are initialised.
    // Empty means the bus call is used.
    static RevealInFileManager::ShowItems current;
    return current;
}

bool showItemsOnBus(const QStringList& uris)
{
    QDBusConnection bus = SessionBus::connection();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Blocks the calling thread for up to 3000 ms. An error or a timeout comes back as another
    // message type and so leads to the fallback.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

void RevealInFileManager::setShowItems(ShowItems showItems)
{
    showItemsOverride() = std::move(showItems);
}

void RevealInFileManager::resetShowItems()
{
    showItemsOverride() = {};
}

QMessageBox* revealInFileManager(const QList<QUrl>& files, QWidget* parent)
{
    QStringList uris;
    QString firstPath;
    for (const QUrl& url : files)
        if (url.isLocalFile()) {
            // The encoded form turns a space into %20; firstPath keeps the plain path for the
            // alert.
            uris.append(QString::fromUtf8(url.toEncoded()));
            if (firstPath.isEmpty())
                firstPath = url.toLocalFile();
        }
    // An empty list, or one with only remote URLs, gives nullptr just as success does.
    if (uris.isEmpty())
        return nullptr;
    const bool shown = showItemsOverride() ? showItemsOverride()(uris) : showItemsOnBus(uris);
    if (shown)
        return nullptr;
    // For /books/a.txt this opens /books, while the alert still names the file itself.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(firstPath).absolutePath());
    LinkOpener::FallbackTexts texts;
    texts.title = Localization::text("reveal.unavailable.title", "Show in File Manager");
    texts.message = Localization::text("reveal.unavailable.message",
                                       "No file manager could be opened. The item is here:");
    texts.address = firstPath;
    return LinkOpener::openOrShowAddress(folder, texts, parent ? parent : QApplication::activeWindow());
}

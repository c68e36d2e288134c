// Renders the application's SVG icon into the PNG sizes of the hicolor
// icon theme: IconRender <icon.svg> <output folder> <size>...
// Writes <output folder>/<size>x<size>/apps/tolvane.png for each size.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Loads the SVG once, then draws it afresh for each size, so no icon is scaled from another
// bitmap. Exit code 2 means bad arguments, 1 a failed read or write.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: IconRender <icon.svg> <output folder> <size>...\n");
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "IconRender: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    for (qsizetype i = 3; i < args.size(); ++i) {
        const int size = args.at(i).toInt();
        // toInt() gives 0 for text that isn't a number, so this rejects that too; sizes already
        // written stay on disk.
        if (size <= 0)
            return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage starts with uninitialised pixels.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        // One arg() call fills both %1 markers: 48 gives /48x48/apps.
        const QString folder = args.at(2) + QStringLiteral("/%1x%1/apps").arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/tolvane.png"))) {
            std::fprintf(stderr, "IconRender: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}

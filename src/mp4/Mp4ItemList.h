#pragma once

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Items of the iTunes-style item list (`moov/udta/meta/ilst`): each item is a
// box named by its four-byte code holding one or more `data` boxes (type
// indicator, locale, value).
namespace Mp4ItemList {

enum DataType : quint32 {
    Implicit = 0,
    Utf8 = 1,
    Jpeg = 13,
    Png = 14,
    SignedInteger = 21,
};

struct ItemData {
    quint32 type = 0;
    QByteArray value;
};

// The `data` box payload for a value.
QByteArray dataPayload(quint32 type, const QByteArray& value);

// Every value of the first item with `code`; empty when there is none.
QList<ItemData> values(const Mp4Box& ilst, const QByteArray& code);
std::optional<ItemData> value(const Mp4Box& ilst, const QByteArray& code);
// The text of a UTF-8 item, or nothing.
std::optional<QString> text(const Mp4Box& ilst, const QByteArray& code);

// Replaces every item with `code` by one item holding `items` (at the place of
// the first old one, else at the end); an empty list removes the item.
void set(Mp4Box& ilst, const QByteArray& code, const QList<ItemData>& items);
void setText(Mp4Box& ilst, const QByteArray& code, const QString& text);
// Removes every item with `code`; true when one was there.
bool remove(Mp4Box& ilst, const QByteArray& code);

// "Freeform" `----` items: (mean, name, text value) of each.
struct Freeform {
    QString mean;
    QString name;
    QByteArray value;
};
QList<Freeform> freeforms(const Mp4Box& ilst);

} // namespace Mp4ItemList

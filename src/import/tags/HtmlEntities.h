#pragma once

// HTML character references: every named one of the HTML standard (a table
// built into the program, read-only, safe on any thread) and the numeric ones.

#include <QString>
#include <QStringView>

namespace HtmlEntities {

// The text of the named reference `name` (without "&" and ";", letter case
// as written: "eacute", "Eacute"); a null QString for a name that is none.
QString named(QStringView name);

// `text` with every reference decoded in one pass: named ones ("&eacute;",
// "&hellip;") and numeric ones ("&#233;", "&#xE9;", not "&#XE9;"). What a reference
// decodes to is not read again, so "&amp;lt;" gives "&lt;". A reference that
// names nothing, or a number beyond Unicode or in the surrogate range, stays
// as written; one to a control character other than tab, line feed and
// carriage return is dropped.
QString decoded(const QString& text);

} // namespace HtmlEntities

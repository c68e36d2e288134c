/*
 * Divides a flat list of file URLs into books by rebuilding the folders they lie in. scan() puts
 * each URL on a Node of a Tree, countTotals() adds up the files from the bottom, and
 * collectGroups() then walks down from the root and appends the groups. The totals must be there
 * before the walk, because nonEmptyChildren() reads them. The name tests further down decide which
 * subfolders are parts of one book and which folder names it.
 */
#include "library/LibraryFolderScan.h"

#include "library/LibraryPathKey.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

namespace LibraryFolderScan {

namespace {

// With this option \d and \s match the digits and spaces of any script, while an explicit [0-9]
// still takes ASCII digits only.
QRegularExpression pattern(const QString& text)
{
    return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption);
}

// Separator_Space also covers the no-break space; line breaks are outside it and stay in the name.
bool isTrimmedSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString stripEnds(const QString& text, const QString& characters)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The decimal value of a run of digits (any script's decimal digits).
int digitsValue(const QString& digits)
{
    // digitValue() is -1 for a character that is no digit, which then counts as 0.
    // trailingNumber() passes at most four digits, so the sum cannot overflow.
    int value = 0;
    for (QChar c : digits)
        value = value * 10 + std::max(0, c.digitValue());
    return value;
}

QString standardizedPath(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

QUrl standardized(const QUrl& url)
{
    return QUrl::fromLocalFile(standardizedPath(url));
}

// A leading "/" is kept as a part of its own: "/a/b" gives "/", "a" and "b", so an absolute path
// does not compare equal to a relative one.
QStringList components(const QString& path)
{
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (path.startsWith(u'/'))
        parts.prepend(QStringLiteral("/"));
    return parts;
}

QUrl appending(const QUrl& folder, const QString& component)
{
    QString path = folder.toLocalFile();
    if (!path.endsWith(u'/'))
        path += u'/';
    return QUrl::fromLocalFile(path + component);
}

struct Node {
    QUrl url;
    QList<QUrl> files;
    // Names in the order they first appeared. The hash has no order of its own, so the order of
    // the books rests on this list.
    QStringList childOrder;
    QHash<QString, Node*> children;
    // Stays 0 until countTotals() has run; before that nonEmptyChildren() leaves every child out.
    qsizetype total = 0; // files here and below

    QList<Node*> orderedChildren() const
    {
        QList<Node*> out;
        for (const QString& name : childOrder)
            out.append(children.value(name));
        return out;
    }
    QList<Node*> nonEmptyChildren() const
    {
        QList<Node*> out;
        for (Node* child : orderedChildren())
            if (child->total > 0)
                out.append(child);
        return out;
    }
    void appendAllFiles(QList<QUrl>& out) const
    {
        out += files;
        for (const Node* child : orderedChildren())
            child->appendAllFiles(out);
    }
    QList<QUrl> allFiles() const
    {
        QList<QUrl> out;
        appendAllFiles(out);
        return out;
    }
    qsizetype countTotals()
    {
        total = files.size();
        for (Node* child : std::as_const(children))
            total += child->countTotals();
        return total;
    }
};

// Owns the nodes through unique_ptr, so the raw pointers in `children` stay valid while the vector
// grows. They end with the Tree.
class Tree {
public:
    explicit Tree(const QUrl& rootURL) { m_root = make(rootURL); }
    Node* root() const { return m_root; }

    Node* child(Node* parent, const QString& name)
    {
        if (Node* existing = parent->children.value(name))
            return existing;
        Node* made = make(appending(parent->url, name));
        parent->children.insert(name, made);
        parent->childOrder.append(name);
        return made;
    }

private:
    Node* make(const QUrl& url)
    {
        m_nodes.push_back(std::make_unique<Node>());
        m_nodes.back()->url = url;
        return m_nodes.back().get();
    }
    std::vector<std::unique_ptr<Node>> m_nodes;
    Node* m_root = nullptr;
};

QString lastComponent(const QUrl& url)
{
    return QDir(standardizedPath(url)).dirName();
}

// Disc names decide when there are at least two and they are the majority: CD1, CD2 and Bonus give
// m = 2 of n = 3, and 2 > 1, so the result is 2. A lone disc folder gives 1. Otherwise all the
// subfolders together must form one numbered sequence, as "Part 1" and "Part 2" do.
int countPartFolders(const Node& node)
{
    const QList<Node*> kids = node.nonEmptyChildren();
    const qsizetype n = kids.size();
    if (n == 0)
        return 0;
    QStringList names;
    qsizetype m = 0;
    for (const Node* kid : kids) {
        names.append(lastComponent(kid->url));
        if (isDiscFolderName(names.back()))
            ++m;
    }
    if (m >= 2 && m > n - m)
        return int(m);
    if (m == 1 && n == 1)
        return 1;
    if (n >= 2 && isNumberedSequence(names))
        return int(n);
    return 0;
}

// `groupRoot` is the folder that will name the book. It can lie above `node` when a subfolder with
// a meaningless name was stepped into.
void collectGroups(const Node& node, int depth, int maxDepth, const QUrl& groupRoot, bool wrapped,
                   QList<BookGroup>& out)
{
    if (node.total == 0)
        return;
    const QList<Node*> kids = node.nonEmptyChildren();
    // At the depth limit everything below becomes one book, however it is nested.
    if (depth >= maxDepth || kids.isEmpty()) {
        out.append(BookGroup {groupRoot, node.allFiles(), countPartFolders(node), wrapped});
        return;
    }
    const int parts = countPartFolders(node);
    if (parts >= 1) {
        out.append(BookGroup {groupRoot, node.allFiles(), parts, wrapped});
        return;
    }
    if (node.files.isEmpty()) {
        if (kids.size() == 1) {
            const Node& kid = *kids.front();
            // A lone subfolder "2001" is a bare number, so the book keeps the outer folder as its
            // root. A lone disc folder does not get here, since countPartFolders() gave 1 for it.
            const QUrl root = isMeaningfulName(lastComponent(kid.url)) ? kid.url : groupRoot;
            collectGroups(kid, depth + 1, maxDepth, root, true, out);
            return;
        }
        for (const Node* kid : kids)
            collectGroups(*kid, depth + 1, maxDepth, kid->url, false, out);
        return;
    }
    if (kids.size() >= 2) {
        // Only the folder's own files go in here; allFiles() would list the subfolders' files a
        // second time, as each subfolder is grouped by itself below.
        out.append(BookGroup {groupRoot, node.files, 0, wrapped});
        for (const Node* kid : kids)
            collectGroups(*kid, depth + 1, maxDepth, kid->url, false, out);
        return;
    }
    // Own files with exactly one subfolder stay together as one book.
    out.append(BookGroup {groupRoot, node.allFiles(), 0, wrapped});
}

} // namespace

QString trimmedName(const QString& name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isTrimmedSpace(name[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(name[end - 1]))
        --end;
    return name.mid(begin, end - begin);
}

Result scan(const QUrl& root, const QList<QUrl>& files, int maxDepth, int maxFiles)
{
    Result result;
    if (files.isEmpty())
        return result;
    const QUrl rootURL = standardized(root);
    if (files.size() > maxFiles) {
        // QList::mid() takes a negative length as "up to the end", so a negative ceiling is raised
        // to 0.
        result.groups.append(BookGroup {rootURL, files.mid(0, std::max(0, maxFiles)), 0, false});
        result.wasTruncated = true;
        return result;
    }

    Tree tree(rootURL);
    // Root and files are resolved the same way, so that a symbolic link in one of them does not
    // spoil the comparison of their parts.
    const QStringList rootParts = components(LibraryPathKey::resolvedPath(standardizedPath(root)));
    for (const QUrl& file : files) {
        const QStringList parts = components(LibraryPathKey::resolvedPath(standardizedPath(file)));
        Node* node = tree.root();
        // The size test keeps std::equal() from reading past `parts`. Root "/a/Books" has 3 parts
        // and "/a/Books/X/CD1/01.mp3" has 6, so the loop takes "X" and "CD1" and leaves out the
        // file name. A file that is not below the root stays on the root node.
        if (parts.size() > rootParts.size() && std::equal(rootParts.begin(), rootParts.end(), parts.begin())) {
            for (qsizetype i = rootParts.size(); i < parts.size() - 1; ++i)
                node = tree.child(node, parts[i]);
        }
        node->files.append(file);
    }
    tree.root()->countTotals();
    collectGroups(*tree.root(), 0, maxDepth, rootURL, false, result.groups);
    return result;
}

bool isDiscFolderName(const QString& name)
{
    // Anchored at both ends, so "CD 12" matches but "CD123" and a plain "Disc" do not.
    static const QRegularExpression disc =
        pattern(QStringLiteral("^(?i)(cd|disc|disk|диск|часть|книга|том)\\s*[-_.]?\\s*[0-9]{1,2}$"));
    return disc.match(trimmedName(name)).hasMatch();
}

std::optional<TrailingNumber> trailingNumber(const QString& name)
{
    static const QRegularExpression number = pattern(QStringLiteral("[0-9]{1,4}$"));
    const QString t = trimmedName(name);
    const QRegularExpressionMatch match = number.match(t);
    if (!match.hasMatch())
        return std::nullopt;
    TrailingNumber out;
    out.number = digitsValue(match.captured(0));
    out.digitCount = int(match.capturedLength(0));
    // "Part - 02" gives number 2, digit count 2 and stem "Part". Without the stripping, names that
    // differ only in their separators would have different stems.
    out.stem = stripEnds(t.left(match.capturedStart(0)), QStringLiteral(" \t-_.#()[]"));
    return out;
}

bool isNumberedSequence(const QStringList& names)
{
    if (names.size() < 2)
        return false;
    std::optional<QString> stem;
    QList<int> numbers;
    for (const QString& name : names) {
        const std::optional<TrailingNumber> trailing = trailingNumber(name);
        // More than two digits rule a sequence out, so folders ending in 1998 and 1999 are not
        // taken for parts.
        if (!trailing || trailing->digitCount > 2)
            return false;
        const QString lowered = trailing->stem.toLower();
        if (stem && *stem != lowered)
            return false;
        stem = lowered;
        if (numbers.contains(trailing->number))
            return false;
        numbers.append(trailing->number);
    }
    const auto [smallest, largest] = std::minmax_element(numbers.begin(), numbers.end());
    if (*smallest > 1)
        return false;
    // The numbers are distinct here, so the span equals the count only without a gap: 1, 2, 3
    // gives 3 for 3 names, while 1, 2, 4 gives 4 for 3.
    return *largest - *smallest + 1 == numbers.size();
}

bool isMeaningfulName(const QString& name)
{
    static const QRegularExpression bareNumber = pattern(QStringLiteral("^[0-9]{1,4}$"));
    const QString t = trimmedName(name);
    return !t.isEmpty() && !isDiscFolderName(t) && !bareNumber.match(t).hasMatch();
}

QString cleanTitle(const QString& name)
{
    static const QRegularExpression leadingNumber = pattern(QStringLiteral("^\\d{1,3}\\s*[._)\\-][\\s._)\\-]*"));
    static const QRegularExpression startsWithDigit = pattern(QStringLiteral("^\\d"));
    static const QRegularExpression trailingYear = pattern(QStringLiteral("\\s*[\\(\\[]\\d{4}[\\)\\]]\\s*$"));
    QString t = trimmedName(name);
    if (const QRegularExpressionMatch match = leadingNumber.match(t); match.hasMatch()) {
        const QString rest = t.mid(match.capturedEnd(0));
        const QString restTrimmed = trimmedName(rest);
        // "01 - Title" becomes "Title". "1.5 Hours" is kept whole because the rest starts with a
        // digit, and "01." because nothing would be left.
        if (!restTrimmed.isEmpty() && !startsWithDigit.match(restTrimmed).hasMatch())
            t = rest;
    }
    if (const QRegularExpressionMatch match = trailingYear.match(t); match.hasMatch()) {
        const QString head = t.left(match.capturedStart(0));
        // A name that is only "(1998)" keeps its year, as the title would be empty without it.
        if (!trimmedName(head).isEmpty())
            t = head;
    }
    const QString result = trimmedName(t);
    return result.isEmpty() ? name : result;
}

} // namespace LibraryFolderScan

#pragma once
// The rows of the books column: one entry per listed book with the inputs
// its row is drawn from, and each row's thumbnail as the loader delivered it.

#include "ui/library/columns/LibraryBookRow.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QPointer>

#include <optional>
#include <vector>

class ThumbLoader;

class LibraryBooksModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StatusKindRole,  // LibraryRowStatus::Kind as int
        ProgressRole,    // building progress
        OpacityRole,
        AuthorRole,      // shown author, or invalid
        ThumbnailRole,   // QImage, or invalid
        DropTargetRole,  // a drag of files hovers the row
    };

    // `loader` null: no thumbnails are loaded.
    explicit LibraryBooksModel(ThumbLoader* loader, QObject* parent = nullptr);

    // Same books in the same order: the rows are updated in place; else the list is replaced.
    void setRows(std::vector<LibraryBookRowInputs> rows);
    const std::vector<LibraryBookRowInputs>& rows() const { return m_rows; }
    int rowOf(const QUuid& id) const;
    const LibraryBookRowInputs* inputs(int row) const;

    void setEnabled(bool enabled);
    void setDropTarget(const std::optional<QUuid>& id);
    const std::optional<QUuid>& dropTarget() const { return m_dropTarget; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Token {
        QUuid id;
        qint64 revision = 0;
        bool hasThumb = false;
        bool operator==(const Token& other) const = default;
    };
    static Token tokenOf(const LibraryBookSummary& summary) { return {summary.id, summary.revision, summary.hasThumb}; }
    void loadThumbnails();

    QPointer<ThumbLoader> m_loader;
    std::vector<LibraryBookRowInputs> m_rows;
    struct Loaded {
        Token token;
        std::optional<QImage> image;
    };
    QHash<QUuid, Loaded> m_thumbs;       // the image of each row's current (or last) token
    QHash<QUuid, Token> m_loading;       // the token being loaded per book
    std::optional<QUuid> m_dropTarget;
    bool m_enabled = true;
};

#pragma once

// The results list: one row per reported archive, the newest scrolled into view. A path too
// long for the column is shortened in the middle, so its file name stays visible; the row's
// tool tip holds the whole path (and, for a failure, the reason). A row can show an
// extraction still running, with a progress bar and its percentage. Every row has the same
// height and an icon of its outcome, so every path starts at the same place.

#include <QIcon>
#include <QPersistentModelIndex>
#include <QString>
#include <QTreeWidget>
#include <array>

class QMenu;

namespace corvanta::frontend {

class ResultsList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ResultsList(QWidget* parent = nullptr);

    // What the row stands for, kept with it.
    enum Role
    {
        DestinationRole = Qt::UserRole, // the folder the archive was extracted into
        ProgressRole,                   // percent done while extracting, else invalid
        OutcomeRole,                    // an Outcome
        ReasonRole,                     // why a failed row failed
    };
    enum class Outcome
    {
        Extracting,
        Succeeded,
        Failed,
    };

    // A row for the archive being extracted, showing its percentage.
    QTreeWidgetItem* addExtracting(const QString& archive, int percent);
    // The percentage of the extracting row, if there is one (it may have been cleared).
    void showProgress(int percent);
    // A second try ("Try again", a password) of an archive whose newest row failed takes that
    // row, so one archive keeps one row that turns green.
    // The row of a finished extraction: the extracting row when it is this archive's, else the
    // archive's failed row, else a new one.
    QTreeWidgetItem* addFinished(const QString& archive, const QString& destination, bool ok,
                                 const QString& reason);
    // The extracting row, or null.
    QTreeWidgetItem* extractingRow() const;

    static bool isExtracting(const QTreeWidgetItem* row);
    static Outcome outcomeOf(const QTreeWidgetItem* row);
    // The percentage an extracting row shows ("42%"); empty for a finished row.
    static QString progressText(const QTreeWidgetItem* row);
    static QString archiveOf(const QTreeWidgetItem* row) { return row->text(0); }
    static QString destinationOf(const QTreeWidgetItem* row);

    // The row's menu, built afresh for the row (tests trigger its actions).
    QMenu* menuFor(QTreeWidgetItem* row);

signals:
    void openFolderRequested(const QString& folder);
    void showArchiveRequested(const QString& archive);
    // "Try again" on a failed row.
    void extractAgainRequested(const QString& archive);
    // "Enter password…" on a row that failed for want of the right password.
    void passwordRequested(const QString& archive);

private:
    // The archive's newest row when it failed, else null.
    QTreeWidgetItem* failedRowOf(const QString& archive) const;
    void scrollToNewest(QTreeWidgetItem* row);
    void setOutcome(QTreeWidgetItem* row, Outcome outcome);
    // The icon of an outcome, made once: the style's stand-in is read from an image file.
    const QIcon& iconFor(Outcome outcome);
    void onContextMenuRequested(const QPoint& position);
    void changeEvent(QEvent* event) override;

    QMenu* m_menu = nullptr;
    // By Outcome; made again after the style or the icon theme changed.
    std::array<QIcon, 3> m_icons;
    qreal m_iconRatio = 0; // the pixel ratio they were drawn for
    // Kept by index: "Clear List" may remove the row at any time.
    QPersistentModelIndex m_extracting;
};

} // namespace corvanta::frontend

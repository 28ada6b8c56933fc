/*
 * Shows archives as rows of a one-column tree and keeps each row's state in the item's own data
 * roles, which the delegate, the tool tip and the menu go by. addExtracting picks or makes a row
 * and marks it with a persistent index, showProgress updates the marked row, and addFinished drops
 * the mark and settles the outcome. A retry finds its old row by the archive's path, which is the
 * row's text. Opening a folder, retrying and asking for a password leave the list as signals, for
 * others to act on.
 */
#include "resultslist.h"

#include "extractionfailure.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace corvanta::frontend {

namespace {

// Space around the progress bar of an extracting row, and its width.
constexpr int kProgressGap = 8;
constexpr int kProgressBarWidth = 120;

// One height for every row; and a progress bar with its percentage at the right end of an
// extracting row, the path shortened before it.
class ResultRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height depends on the font and the icon size, not on the row's content, as
    // setUniformRowHeights requires.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // With a 15-pixel font and a 16-pixel icon a row is 16 + 4 = 20 pixels high.
        size.setHeight(qMax(option.fontMetrics.height(), iconHeight(option)) + 4);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // A valid ProgressRole is what marks a row as extracting; the others are painted the
        // ordinary way.
        const QVariant progress = index.data(ResultsList::ProgressRole);
        if (!progress.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem pathPart = option;
        // With a right edge of 399 the path ends at 399 - 120 - 8 = 271 and the bar's part runs
        // from 272 to 399, 128 pixels; the gap, halved on both sides, leaves the bar its 120.
        pathPart.rect.setRight(option.rect.right() - kProgressBarWidth - kProgressGap);
        QStyledItemDelegate::paint(painter, pathPart, index);

        QStyleOptionViewItem barPart = option;
        // Fills in the row's text, icon and background, of which the next lines drop text and
        // icon: the panel then carries the row's background and selection on beneath the bar.
        initStyleOption(&barPart, index);
        barPart.rect.setLeft(pathPart.rect.right() + 1);
        barPart.text.clear();
        barPart.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &barPart, painter, widget);

        QStyleOptionProgressBar bar;
        // Copies the fields both options share, such as palette, font metrics and direction,
        // through the base class; state and rectangle are replaced right after, so a selected
        // row's state does not reach the bar.
        bar.QStyleOption::operator=(option);
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.rect = barPart.rect.adjusted(kProgressGap / 2, 2, -kProgressGap / 2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        // Bounded before the label is made from it, so bar and label agree: 130 draws a full bar
        // saying 100%.
        bar.progress = qBound(0, progress.toInt(), 100);
        bar.text = QStringLiteral("%1%").arg(bar.progress);
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }

private:
    // Chooses as iconFor does, the view's icon size if set, else the style's small one, so that
    // the row fits the icon drawn in it.
    static int iconHeight(const QStyleOptionViewItem& option)
    {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        return view && view->iconSize().isValid()
                   ? view->iconSize().height()
                   : option.widget->style()->pixelMetric(QStyle::PM_SmallIconSize);
    }
};

QString toolTipFor(const QString& archive, const QString& state)
{
    return state.isEmpty() ? archive : archive + u'\n' + state;
}

} // namespace

ResultsList::ResultsList(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setRootIsDecorated(false);
    // The column keeps its own width, so it can be dragged out of the window to show long paths.
    header()->setStretchLastSection(false);
    setTextElideMode(Qt::ElideMiddle);
    // The view does not own its delegate; having the list as parent is what deletes it.
    setItemDelegate(new ResultRowDelegate(this));
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ResultsList::onContextMenuRequested);
    // A row new to the list has no destination until addFinished stores one, so activating it
    // before then does nothing.
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row) {
        const QString folder = destinationOf(row);
        if (!folder.isEmpty())
            emit openFolderRequested(folder);
    });
}

QTreeWidgetItem* ResultsList::addExtracting(const QString& archive, int percent)
{
    QTreeWidgetItem* row = failedRowOf(archive);
    if (!row)
        row = new QTreeWidgetItem(this, QStringList{archive});
    // Set before showProgress, which finds its row through this index.
    m_extracting = indexFromItem(row);
    showProgress(percent);
    scrollToNewest(row);
    return row;
}

QTreeWidgetItem* ResultsList::failedRowOf(const QString& archive) const
{
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = topLevelItem(i);
        // The newest row of the archive decides and ends the search: if it failed first and
        // succeeded in a later row, the answer is null and the old failure stays as it is.
        if (archiveOf(row) == archive)
            return !isExtracting(row) && outcomeOf(row) == Outcome::Failed ? row : nullptr;
    }
    return nullptr;
}

QTreeWidgetItem* ResultsList::extractingRow() const
{
    // The index turns invalid when its row is removed, where a kept item pointer would dangle.
    return m_extracting.isValid() ? itemFromIndex(m_extracting) : nullptr;
}

void ResultsList::showProgress(int percent)
{
    QTreeWidgetItem* row = extractingRow();
    if (!row)
        return;
    // This alone makes isExtracting true and the delegate draw the bar, also on a failed row taken
    // over for a retry.
    row->setData(0, ProgressRole, percent);
    setOutcome(row, Outcome::Extracting);
    row->setToolTip(0, toolTipFor(archiveOf(row), QStringLiteral("Extracting: %1%").arg(percent)));
}

QTreeWidgetItem* ResultsList::addFinished(const QString& archive, const QString& destination,
                                          bool ok, const QString& reason)
{
    QTreeWidgetItem* row = extractingRow();
    // Dropped only after the row was fetched, since extractingRow reads it; later showProgress
    // calls then find no row.
    m_extracting = QPersistentModelIndex();
    if (!row || archiveOf(row) != archive)
        row = failedRowOf(archive);
    const bool isNew = !row;
    if (isNew)
        row = new QTreeWidgetItem(this, QStringList{archive});
    // An invalid value ends the extracting state: the bar goes and the menu's other entries become
    // possible.
    row->setData(0, ProgressRole, QVariant());
    row->setData(0, DestinationRole, destination);
    // menuFor reads the reason to decide on the password entry; a success empties it, so that an
    // earlier failure's reason does not linger.
    row->setData(0, ReasonRole, ok ? QString() : reason);
    setOutcome(row, ok ? Outcome::Succeeded : Outcome::Failed);
    row->setToolTip(0, toolTipFor(archive, ok ? QString() : reason));
    // A row taken over stays where it is, without moving the user's view.
    if (isNew)
        scrollToNewest(row);
    return row;
}

bool ResultsList::isExtracting(const QTreeWidgetItem* row)
{
    return row->data(0, ProgressRole).isValid();
}

ResultsList::Outcome ResultsList::outcomeOf(const QTreeWidgetItem* row)
{
    return static_cast<Outcome>(row->data(0, OutcomeRole).toInt());
}

void ResultsList::setOutcome(QTreeWidgetItem* row, Outcome outcome)
{
    row->setData(0, OutcomeRole, int(outcome));
    row->setIcon(0, iconFor(outcome));
}

// The reference points into m_icons, which a style or pixel ratio change empties, so use it at
// once, as setOutcome does.
const QIcon& ResultsList::iconFor(Outcome outcome)
{
    // A window moved to a screen of another pixel ratio draws them afresh.
    if (devicePixelRatioF() != m_iconRatio) {
        m_icons = {};
        m_iconRatio = devicePixelRatioF();
    }
    QIcon& icon = m_icons.at(size_t(outcome));
    if (!icon.isNull())
        return icon;
    // Every row carries an icon of one size, so every path starts at the same place; the
    // desktop's theme draws them where it has them.
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize);
    const QSize size = iconSize().isValid() ? iconSize() : QSize(side, side);
    switch (outcome) {
    // A transparent pixmap, not an empty icon: it takes up the icon's room, and not being null it
    // is found in m_icons next time.
    case Outcome::Extracting: {
        QPixmap blank(size);
        blank.fill(Qt::transparent);
        icon = QIcon(blank);
        return icon;
    }
    case Outcome::Succeeded:
        icon = QIcon::fromTheme(QStringLiteral("emblem-ok"),
                                style()->standardIcon(QStyle::SP_DialogApplyButton));
        break;
    case Outcome::Failed:
        icon = QIcon::fromTheme(QStringLiteral("dialog-error"),
                                style()->standardIcon(QStyle::SP_MessageBoxCritical));
        break;
    }
    // Its pixmaps are read on first use, and which one a size is drawn from may change once
    // they are: kept as the one pixmap of the rows' size, every row is drawn alike.
    icon = QIcon(icon.pixmap(size, devicePixelRatioF()));
    return icon;
}

void ResultsList::changeEvent(QEvent* event)
{
    // The outcome icons come from the icon theme or, failing that, from the style, so a change of
    // either makes the cached ones stale.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ThemeChange)
        m_icons = {};
    QTreeWidget::changeEvent(event);
}

QString ResultsList::progressText(const QTreeWidgetItem* row)
{
    return isExtracting(row) ? QStringLiteral("%1%").arg(row->data(0, ProgressRole).toInt())
                             : QString();
}

QString ResultsList::destinationOf(const QTreeWidgetItem* row)
{
    return row->data(0, DestinationRole).toString();
}

void ResultsList::scrollToNewest(QTreeWidgetItem* row)
{
    scrollToItem(row);
}

QMenu* ResultsList::menuFor(QTreeWidgetItem* row)
{
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("resultsMenu"));
    }
    // One menu serves all rows; clearing it deletes the previous row's actions, so pointers to
    // them must not be kept.
    m_menu->clear();
    // The actions capture these copies, not the row, which may be removed while the menu is open.
    const QString archive = archiveOf(row);
    const QString destination = destinationOf(row);

    QAction* open =
        m_menu->addAction(QStringLiteral("Open extracted folder"), this,
                          [this, destination] { emit openFolderRequested(destination); });
    // Nothing to open before the extraction has made it, or after a failure removed it.
    open->setEnabled(!isExtracting(row) && !destination.isEmpty() &&
                     QFileInfo(destination).isDir());
    m_menu->addAction(QStringLiteral("Show archive in its folder"), this,
                      [this, archive] { emit showArchiveRequested(archive); });
    m_menu->addAction(QStringLiteral("Copy path"), this, [archive] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(QDir::toNativeSeparators(archive));
    });
    // A failed row being retried counts as extracting, so it offers no second retry meanwhile.
    if (!isExtracting(row) && outcomeOf(row) == Outcome::Failed) {
        m_menu->addSeparator();
        m_menu->addAction(QStringLiteral("Try again"), this,
                          [this, archive] { emit extractAgainRequested(archive); });
        // Judged from the reason stored with the row, so other failures get no password entry.
        if (core::wantsPassword(archive, row->data(0, ReasonRole).toString()))
            m_menu->addAction(QStringLiteral("Enter password…"), this,
                              [this, archive] { emit passwordRequested(archive); });
    }
    return m_menu;
}

void ResultsList::onContextMenuRequested(const QPoint& position)
{
    QTreeWidgetItem* row = itemAt(position);
    if (!row)
        return;
    // The position is relative to the viewport, as itemAt takes it, hence the mapping through it.
    // popup returns at once, without waiting for a choice.
    menuFor(row)->popup(viewport()->mapToGlobal(position));
}

} // namespace corvanta::frontend

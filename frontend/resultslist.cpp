#include "resultslist.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

namespace corvanta {

namespace {

// Space between the path and the percentage of an extracting row.
constexpr int kProgressGap = 8;

// One height for every row, whether it shows an icon or not; and the percentage of an
// extraction at the row's right end, the path shortened before it.
class ResultRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const int icon = view && view->iconSize().isValid()
                             ? view->iconSize().height()
                             : option.widget->style()->pixelMetric(QStyle::PM_SmallIconSize);
        size.setHeight(qMax(option.fontMetrics.height(), icon) + 4);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const QVariant progress = index.data(ResultsList::ProgressRole);
        if (!progress.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QString label = QStringLiteral("%1%").arg(progress.toInt());
        const int labelWidth = option.fontMetrics.horizontalAdvance(label) + kProgressGap;
        QStyleOptionViewItem pathPart = option;
        pathPart.rect.setRight(option.rect.right() - labelWidth);
        QStyledItemDelegate::paint(painter, pathPart, index);

        QStyleOptionViewItem labelPart = option;
        initStyleOption(&labelPart, index);
        labelPart.rect.setLeft(pathPart.rect.right() + 1);
        labelPart.text.clear();
        labelPart.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (style)
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &labelPart, painter, widget);
        painter->save();
        painter->setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(labelPart.rect.adjusted(0, 0, -kProgressGap / 2, 0),
                          Qt::AlignRight | Qt::AlignVCenter, label);
        painter->restore();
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
    setItemDelegate(new ResultRowDelegate(this));
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ResultsList::onContextMenuRequested);
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row) {
        const QString folder = destinationOf(row);
        if (!folder.isEmpty())
            emit openFolderRequested(folder);
    });
}

QTreeWidgetItem* ResultsList::addExtracting(const QString& archive, int percent)
{
    auto* row = new QTreeWidgetItem(this, QStringList{archive});
    m_extracting = indexFromItem(row);
    showProgress(percent);
    scrollToNewest(row);
    return row;
}

QTreeWidgetItem* ResultsList::extractingRow() const
{
    return m_extracting.isValid() ? itemFromIndex(m_extracting) : nullptr;
}

void ResultsList::showProgress(int percent)
{
    QTreeWidgetItem* row = extractingRow();
    if (!row)
        return;
    row->setData(0, ProgressRole, percent);
    row->setToolTip(0, toolTipFor(archiveOf(row), QStringLiteral("Extracting: %1%").arg(percent)));
}

QTreeWidgetItem* ResultsList::addFinished(const QString& archive, const QString& destination,
                                          bool ok, const QString& reason)
{
    QTreeWidgetItem* row = extractingRow();
    m_extracting = QPersistentModelIndex();
    const bool isNew = !row || archiveOf(row) != archive;
    if (isNew)
        row = new QTreeWidgetItem(this, QStringList{archive});
    row->setData(0, ProgressRole, QVariant());
    row->setData(0, DestinationRole, destination);
    if (ok) {
        row->setIcon(0, QIcon());
        row->setToolTip(0, toolTipFor(archive, {}));
    } else {
        row->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxCritical));
        row->setToolTip(0, toolTipFor(archive, reason));
    }
    if (isNew)
        scrollToNewest(row);
    return row;
}

bool ResultsList::isExtracting(const QTreeWidgetItem* row)
{
    return row->data(0, ProgressRole).isValid();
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
    m_menu->clear();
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
    return m_menu;
}

void ResultsList::onContextMenuRequested(const QPoint& position)
{
    QTreeWidgetItem* row = itemAt(position);
    if (!row)
        return;
    menuFor(row)->popup(viewport()->mapToGlobal(position));
}

} // namespace corvanta

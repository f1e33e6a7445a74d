// The differences window: a table of rows (line number and text of each
// side), highlighted by kind, and a key line. Keys go through an event filter
// on the table, so they work whichever child has the focus.
#include <QAbstractTableModel>
#include <QApplication>
#include <QColor>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "pm_internal.h"
#include "pmdiff.h"

namespace {

// One side of a row. Lines count from 0, and -1 marks a gap where this side has no line.
struct Cell {
  long line = -1;
  QString text;
};

// side[0] is the left text and side[1] the right.
struct Row {
  Cell side[2];
  int kind = DFR_SAME;
};

// Takes the length from the caller, so the text needs no terminating zero.
QString from_utf8(const char* text, ULONG length) {
  return text ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
}

// What a line end adds to a cell whose text alone does not show the change.
QString end_note(ULONG end) {
  switch (end) {
    case DFE_NO_NEWLINE:
      return QStringLiteral("  [no newline at end]");
    case DFE_CRLF:
      return QStringLiteral("  [ends in CR LF]");
    case DFE_LF:
      return QStringLiteral("  [ends in LF]");
    default:
      return QString();
  }
}

// Whether a side of a row of this kind is highlighted.
bool highlighted(int kind, int side) {
  switch (kind) {
    case DFR_CHANGED:
      return true;
    case DFR_REMOVED:
      return side == 0;
    case DFR_ADDED:
      return side == 1;
    default:
      return false;
  }
}

// Presents the rows as four columns: line number and text of the left side, then the same for the
// right. So column / 2 is the side and an even column holds numbers; column 3, for example, is the
// text of side 1.
class RowModel : public QAbstractTableModel {
 public:
  RowModel(std::vector<Row> rows, QString left, QString right, QObject* parent)
      : QAbstractTableModel(parent), rows_(std::move(rows)), names_{std::move(left), std::move(right)} {}

  int rowCount(const QModelIndex& parent) const override {
    // A table has no rows below its cells, hence 0 for a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const int side = index.column() / 2;
    const bool number = index.column() % 2 == 0;
    const Cell& cell = row.side[side];
    switch (role) {
      case Qt::DisplayRole:
        // Both cells of a gap stay blank.
        if (cell.line < 0) return {};
        return number ? QVariant(QString::number(cell.line + 1)) : QVariant(cell.text);
      case Qt::BackgroundRole:
        // Tested before the highlight, so that the empty side of an added or removed row is grey
        // and does not take the colour of a change.
        if (cell.line < 0 && row.kind != DFR_SAME) return QColor(0xe4, 0xe4, 0xe4);
        if (!highlighted(row.kind, side)) return {};
        // A changed row has the same yellow on both sides. Below, a highlighted left side must be
        // a removal (red) and a right side an addition (green).
        if (row.kind == DFR_CHANGED) return QColor(0xff, 0xf0, 0xa8);
        return side == 0 ? QColor(0xff, 0xd0, 0xd0) : QColor(0xc8, 0xf0, 0xc8);
      case Qt::ForegroundRole:
        if (number) return QColor(0x80, 0x80, 0x80);
        return {};
      case Qt::TextAlignmentRole:
        if (number) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Only the text columns carry a name: section 1 gives names_[0] and section 3 gives names_[1].
    return section % 2 == 0 ? QVariant(QString()) : QVariant(names_[section / 2]);
  }

  const Row& row(size_t i) const { return rows_[i]; }
  size_t size() const { return rows_.size(); }

 private:
  std::vector<Row> rows_;
  QString names_[2];
};

// The selected row keeps the colour of its change: the selection is drawn as
// a frame around the row, not as a fill over it.
class FramedSelection : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The base class draws from a copy without the selected and focus states, which keeps the
    // cell's own background. The untouched option still tells whether a frame is due.
    QStyleOptionViewItem plain(option);
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    QStyledItemDelegate::paint(painter, plain, index);
    if (!(option.state & QStyle::State_Selected)) return;
    const QColor frame = option.palette.color(QPalette::Highlight);
    const QRect r = option.rect;
    const int w = 2;
    // Every cell paints its own piece of the frame: top and bottom strips in all columns, the left
    // edge in the first and the right edge in the last. Together they enclose the whole row.
    painter->fillRect(QRect(r.left(), r.top(), r.width(), w), frame);
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1: for a cell
    // from 0 to 19 the strip covers 18 and 19.
    painter->fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), frame);
    if (index.column() == 0) painter->fillRect(QRect(r.left(), r.top(), w, r.height()), frame);
    if (index.column() == index.model()->columnCount() - 1) {
      painter->fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), frame);
    }
  }
};

// The constructor copies the view into the model and the change list, then open_over() shows the
// window at the first change. After that, keys from the table or the window run through key(),
// step() and go_to(), which moves the selection and rewrites the key line.
class DiffWindow : public QWidget {
 public:
  // Not a child of the owner's widget: keys of the owner's widgets go to the
  // program's procedures, and this window keeps its own. It goes with its owner.
  DiffWindow(QWidget* owner, const DIFFWINDOW& view) : QWidget(nullptr) {
    // With this window as the context object, the connection ends by itself if the window goes
    // before its owner.
    if (owner) QObject::connect(owner, &QObject::destroyed, this, [this] { delete this; });
    setAttribute(Qt::WA_DeleteOnClose, true);
    // Closing this window must not count as closing the last window of the program, which would
    // make Qt quit.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Differences: %1").arg(QString::fromUtf8(view.title ? view.title : "")));
    resize(960, 600);

    // All texts are converted into strings of the window's own, so the caller's view need not
    // outlive this constructor.
    std::vector<Row> rows;
    rows.reserve(view.rows ? view.rowCount : 0);
    for (ULONG i = 0; view.rows && i < view.rowCount; ++i) {
      const DIFFROWITEM& item = view.rows[i];
      Row row;
      row.kind = static_cast<int>(item.kind);
      const DIFFCELL* cells[2] = {&item.left, &item.right};
      for (int s = 0; s < 2; ++s) {
        row.side[s].line = cells[s]->line;
        // Only a real line gets text and a line-end note; a gap keeps its empty string.
        if (cells[s]->line >= 0) row.side[s].text = from_utf8(cells[s]->text, cells[s]->length) + end_note(cells[s]->end);
      }
      rows.push_back(std::move(row));
    }
    for (ULONG i = 0; view.changes && i < view.changeCount; ++i) {
      // An index not below rowCount is dropped, since go_to() uses these values as row numbers.
      if (view.changes[i] < view.rowCount) changes_.push_back(static_cast<int>(view.changes[i]));
    }

    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setText(QString::fromUtf8(view.message ? view.message : ""));
    message_->setVisible(view.message && *view.message);
    layout->addWidget(message_);

    model_ = new RowModel(std::move(rows), QString::fromUtf8(view.leftName ? view.leftName : ""),
                          QString::fromUtf8(view.rightName ? view.rightName : ""), this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setItemDelegate(new FramedSelection(table_));
    table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab is to leave the table instead of walking through its cells.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    // All rows share one height taken from the font, so no row has to be measured by its content.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(table_->font()).height() + 2);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    const int digits = QFontMetrics(table_->font()).horizontalAdvance(QStringLiteral("000000"));
    table_->setColumnWidth(0, digits);
    table_->setColumnWidth(2, digits);
    // The text columns share what the number columns leave: with 960 pixels and 48 for the digits,
    // (960 - 96) / 2 - 10 = 422. The last column stretches over the remainder.
    table_->setColumnWidth(1, (width() - 2 * digits) / 2 - 10);
    // The filter sees keys before the table does; otherwise "n" and "p" would start the table's
    // own search by typing.
    table_->installEventFilter(this);
    // Without rows only the message and the key line are shown, and the stretch added below keeps
    // them at the top.
    table_->setVisible(model_->size() > 0);
    layout->addWidget(table_, 1);

    keys_ = new QLabel(this);
    layout->addWidget(keys_);
    if (model_->size() == 0) layout->addStretch(1);
    update_keys();
  }

  void open_over(QWidget* owner) {
    if (owner) {
      const QRect o = owner->window()->frameGeometry();
      move(o.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    // This has to follow show(), which creates the native window. It ties the window to its owner
    // for the window system without making it a Qt child.
    if (owner && windowHandle() && owner->windowHandle()) windowHandle()->setTransientParent(owner->windowHandle());
    raise();
    activateWindow();
    if (table_->isVisible()) {
      table_->setFocus();
      if (!changes_.empty()) {
        go_to(0);
      } else if (model_->size() > 0) {
        table_->selectRow(0);
      }
    } else {
      // With the table hidden the window itself takes the focus, so that keyPressEvent() still
      // receives Escape.
      setFocus();
    }
  }

  // Keys of two-pane tools: F7 / Shift+F7, n / p, Alt+Down / Alt+Up; Escape closes.
  bool key(QKeyEvent* e) {
    // Other modifiers, such as the keypad flag that some platforms set on arrow keys, are masked
    // out so that they do not spoil the comparison.
    const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int k = e->key();
    if (k == Qt::Key_Escape && mods == Qt::NoModifier) {
      close();
      return true;
    }
    const bool next = (k == Qt::Key_F7 && mods == Qt::NoModifier) || (k == Qt::Key_N && mods == Qt::NoModifier) ||
                      (k == Qt::Key_Down && mods == Qt::AltModifier);
    const bool previous = (k == Qt::Key_F7 && mods == Qt::ShiftModifier) ||
                          (k == Qt::Key_P && mods == Qt::NoModifier) || (k == Qt::Key_Up && mods == Qt::AltModifier);
    // The key counts as used even if step() finds nothing and only beeps, so the table does not
    // act on it as well.
    if (next) {
      step(1);
      return true;
    }
    if (previous) {
      step(-1);
      return true;
    }
    return false;
  }

  void step(int by) {
    if (changes_.empty()) return;
    // From where the user stands: the next change below the current row, or
    // the one above it.
    const int at = current_row();
    // The first hit is the nearest one provided that changes_ is in ascending order. With changes
    // at rows 3, 10 and 20 and the user at row 12, forward gives index 2 (row 20) and back gives
    // index 1 (row 10).
    int target = -1;
    if (by > 0) {
      for (size_t i = 0; i < changes_.size(); ++i) {
        // Until a change has been visited, one on the current row itself counts too; later only
        // rows further down do.
        if (changes_[i] > at || (change_ < 0 && changes_[i] >= at)) {
          target = static_cast<int>(i);
          break;
        }
      }
    } else {
      // Testing before the decrement lets the unsigned index run down to 0 without wrapping round.
      for (size_t i = changes_.size(); i-- > 0;) {
        if (changes_[i] < at) {
          target = static_cast<int>(i);
          break;
        }
      }
    }
    // There is no wrapping from the last change to the first or back: the selection stays where it
    // is.
    if (target < 0) {
      QApplication::beep();
      return;
    }
    go_to(target);
  }

  // Expects a valid index into changes_, not a row number; step() and open_over() see to that. The
  // key line is refreshed last because it shows change_.
  void go_to(int change) {
    change_ = change;
    const int row = changes_[static_cast<size_t>(change)];
    table_->selectRow(row);
    table_->scrollTo(model_->index(row, 1), QAbstractItemView::PositionAtCenter);
    update_keys();
  }

  // Gives -1 when the table has no current row, which lies above every row for step().
  int current_row() const {
    const QModelIndex i = table_->currentIndex();
    return i.isValid() ? i.row() : -1;
  }

  // Shows the change last visited through go_to(), counted from 1: change_ = 1 of five reads
  // "Change 2 of 5". Moving through the table by other means does not alter it.
  void update_keys() {
    QString where;
    if (changes_.empty()) {
      where = model_->size() > 0 ? QStringLiteral("No changes") : QString();
    } else if (change_ < 0) {
      where = QStringLiteral("%1 changes").arg(changes_.size());
    } else {
      where = QStringLiteral("Change %1 of %2").arg(change_ + 1).arg(changes_.size());
    }
    QString keys = model_->size() > 0 && !changes_.empty()
                       ? QStringLiteral("F7 or n: next change    Shift+F7 or p: previous change    Esc: close")
                       : QStringLiteral("Esc: close");
    keys_->setText(where.isEmpty() ? keys : where + QStringLiteral("    ") + keys);
  }

  pm::testing::DiffWindowState state() const {
    pm::testing::DiffWindowState s;
    s.open = isVisible();
    s.title = windowTitle().toStdString();
    s.message = message_->text().toStdString();
    s.keys = keys_->text().toStdString();
    s.rows = model_->size();
    s.change = change_;
    s.currentRow = current_row();
    s.changes = changes_.size();
    return s;
  }

  const RowModel* model() const { return model_; }

  // Samples the drawn text cell of one side for tests. The result is 0 if the cell has no valid
  // rectangle or the point lies outside the visible part of the table.
  unsigned long pixel(unsigned long row, int side, bool edge) const {
    const QRect r = table_->visualRect(model_->index(static_cast<int>(row), side * 2 + 1));
    if (!r.isValid()) return 0;
    const QImage shot = table_->viewport()->grab().toImage();
    // The edge point falls on the top strip of the selection frame. The other lies near the right
    // end at half height, where a short text leaves the background free.
    const QPoint at = edge ? QPoint(r.center().x(), r.top()) : QPoint(r.right() - 4, r.center().y());
    return shot.valid(at) ? static_cast<unsigned long>(shot.pixel(at) & 0xffffff) : 0;
  }

 protected:
  // Returning true stops the key before the table handles it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && key(static_cast<QKeyEvent*>(event))) return true;
    return QWidget::eventFilter(watched, event);
  }
  // Serves keys that reach the window itself, as when the table is hidden.
  void keyPressEvent(QKeyEvent* e) override {
    if (!key(e)) QWidget::keyPressEvent(e);
  }

 private:
  QLabel* message_ = nullptr;
  QLabel* keys_ = nullptr;
  QTableView* table_ = nullptr;
  RowModel* model_ = nullptr;
  std::vector<int> changes_;
  int change_ = -1;
};

// The window deletes itself when closed or when its owner goes; the QPointer then becomes null, so
// the functions below test it before use.
QPointer<DiffWindow> g_window;

}  // namespace

BOOL WinShowDifferences(HWND hwndOwner, const DIFFWINDOW* view) {
  if (!view) return FALSE;
  // Only one differences window is kept, so an earlier one is closed first.
  WinCloseDifferences();
  QWidget* owner = pm::detail::peer(hwndOwner);
  // The top-level window is used, so that the new one is centred over it and lives as long as it
  // does, not just as long as one control.
  if (owner) owner = owner->window();
  auto* window = new DiffWindow(owner, *view);
  g_window = window;
  window->open_over(owner);
  return TRUE;
}

void WinCloseDifferences() {
  if (g_window) {
    // Closing deletes it (on the next event loop turn); it is no longer ours.
    DiffWindow* old = g_window;
    g_window = nullptr;
    // Hidden at once but deleted later, so a call from one of the window's own handlers does not
    // destroy it while it is still running.
    old->hide();
    old->deleteLater();
  }
}

namespace pm::testing {

DiffWindowState diff_window_state() {
  if (!g_window) return DiffWindowState{};
  return g_window->state();
}

bool diff_row_highlighted(unsigned long row, int side) {
  if (!g_window || row >= g_window->model()->size() || side < 0 || side > 1) return false;
  return highlighted(g_window->model()->row(row).kind, side);
}

// Reads through the model as the table does: the text includes the line-end note, and a gap gives
// an empty string.
std::string diff_cell_text(unsigned long row, int side) {
  if (!g_window || row >= g_window->model()->size() || side < 0 || side > 1) return {};
  const QModelIndex index = g_window->model()->index(static_cast<int>(row), side * 2 + 1);
  return g_window->model()->data(index, Qt::DisplayRole).toString().toStdString();
}

unsigned long diff_cell_pixel(unsigned long row, int side, bool edge) {
  if (!g_window || row >= g_window->model()->size() || side < 0 || side > 1) return 0;
  return g_window->pixel(row, side, edge);
}

// Sends a key press and release as if typed. The result tells only that a window was open, not
// that the key had any effect.
bool diff_window_key(int qtKey, int qtModifiers) {
  if (!g_window) return false;
  QWidget* target = QApplication::focusWidget();
  if (!target || target->window() != g_window) {
    // Where the window is not active (offscreen), its list takes the key.
    auto* table = g_window->findChild<QTableView*>();
    target = table && table->isVisible() ? static_cast<QWidget*>(table) : g_window.data();
  }
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(qtModifiers));
  QApplication::sendEvent(target, &press);
  // The target still exists after Escape, because a window deleted on close is removed by a
  // deferred delete and not inside close().
  QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::KeyboardModifiers(qtModifiers));
  QApplication::sendEvent(target, &release);
  return true;
}

}  // namespace pm::testing

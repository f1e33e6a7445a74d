// WC_CONTAINER: the details view of records, split in two views that share one
// model, one cursor and one selection (kept in the records' own CRA_SELECTED).
#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ctl_common.h"
#include "ctl_controls.h"
#include "ctl_records.h"
#include "ctl_sort.h"
#include "load_trace.h"
#include "pmext.h"

namespace pm::ctl {
namespace {

constexpr int kCellPad = 4;    // pixels left and right of a cell's content
constexpr LONG kDefaultIcon = 48;  // the control's own icon size until the program sets one
// Most extra bytes a program may ask for behind each RECORDCORE. alloc_records compares with >, so
// exactly 65536 bytes is still granted and 65537 gives null.
constexpr ULONG kMaxExtra = 0x10000;
// Size of the buffer lent to the owner for a tip, the closing zero included, so at most 511 bytes
// of text are shown.
constexpr ULONG kTipSize = 512;

// A 64-bit number with a comma between thousands; empty when negative.
QString int64_text(int64_t value) {
  // int64_at answers -1 for a field that does not fit in its record, so such a cell stays blank
  // instead of showing a made-up number.
  if (value < 0) return QString();
  QString digits = QString::number(value);
  // Commas go in from the right, so the places still to come are not shifted. For 1234567 the size
  // is 7: a comma at 4 gives 1234,567, one at 1 gives 1,234,567, and -2 ends the loop. With three
  // digits the loop starts at 0 and adds nothing, which avoids a leading comma.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

class ContainerWidget;

// A million records take about a second on one core: a long run is sorted
// in parts on as many cores as the process may use.
template <class Less>
void stable_sort_records(std::vector<PRECORDCORE>::iterator begin, std::vector<PRECORDCORE>::iterator end, Less less) {
  const auto n = static_cast<size_t>(end - begin);
  // An empty range passes a null pointer because its begin iterator must not be dereferenced.
  // Below kSplitFrom records one core does the work, as handing out parts would not pay.
  parallel_stable_sort(n ? &*begin : nullptr, n, less, n >= kSplitFrom ? usable_cpus() : 1);
}

// Holds no data of its own: a model row is a position in the container's rows_ and a model column
// a position in columns_. Any change to either list therefore has to be followed by reset_all, or
// the views keep counts and indexes of the old lists.
class CnrModel : public QAbstractTableModel {
 public:
  explicit CnrModel(ContainerWidget* c) : QAbstractTableModel(nullptr), c_(c) {}
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // A reset makes both views read the counts again and also drops their current index without a
  // signal. structure_changed puts the cursor back afterwards, so call that rather than this
  // method alone.
  void reset_all() {
    beginResetModel();
    endResetModel();
  }

 private:
  ContainerWidget* c_;
};

// Paints cells straight from the records. Selection comes from CRA_SELECTED and not from the
// view's state, since the views run with NoSelection and never report a cell as selected.
class CnrDelegate : public QStyledItemDelegate {
 public:
  explicit CnrDelegate(ContainerWidget* c);
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override;

 private:
  ContainerWidget* c_;
};

// What measuring texts in one font needs, worked out once for many records.
struct TextWidths {
  explicit TextWidths(const QFont& font);
  QFontMetrics fm;
  // Upper bound for the advance of one character. A UTF-8 text has at least as many bytes as
  // characters, so its byte length times this value bounds its width. The minimum of 1 matters:
  // with 0 every text would look too narrow to be worth measuring.
  size_t max_char = 1;
  // Filled for the printable characters 32 to 126; the other entries stay 0 and measure_part does
  // not add them up.
  int advance[128] = {};
};

// The widest content of some records' columns as far as it is told without
// the font's own measuring (plain ASCII adds up its advances; the widest
// number is the largest), and the texts that still need the font.
struct Widest {
  // One entry per column, in the order of columns_, as is largest. Columns that are not text keep
  // 0 here, and columns that are not 64-bit numbers keep 0 in largest.
  std::vector<int> best;
  std::vector<int64_t> largest;
  // The pointers lead into the program's own texts and nothing is copied, so the list must be used
  // up by finish_measure before control goes back to the program.
  std::vector<std::tuple<size_t, size_t, const char*>> others;  // column, length, text
};

// Messages enter through handle, which calls the record, column and settings methods. When rows_
// or columns_ change, structure_changed resets the model, puts the cursor back and ends in
// relayout, which sets widths, split and repaint. Mouse, tip and focus events come through
// eventFilter instead. The cursor lives both in cursored_ and in the views' current index, tied
// together by a handler connected in the constructor. Owner notifications go out in the middle of
// methods and may remove records, so test a record with is_inserted before using it after one.
class ContainerWidget : public QWidget {
 public:
  ContainerWidget(HWND hwnd, QWidget* parent, ULONG style);
  ~ContainerWidget() override;

  MRESULT handle(ULONG msg, MPARAM mp1, MPARAM mp2);

  // For the model and the delegate.
  size_t row_count() const { return rows_.size(); }
  size_t column_count() const { return columns_.size(); }
  // No range check here or in column: the caller must pass a position below row_count or
  // column_count, as the delegate tests before it paints.
  PRECORDCORE row(size_t i) const { return rows_[i]; }
  const FIELDINFO* column(size_t i) const { return columns_[i]; }
  QString string_at(PRECORDCORE r, ULONG off) const;
  const char* text_at(PRECORDCORE r, ULONG off) const;
  HPOINTER pointer_at(PRECORDCORE r, ULONG off) const;
  ULONG ulong_at(PRECORDCORE r, ULONG off) const;
  int64_t int64_at(PRECORDCORE r, ULONG off) const;
  QSize icon_size() const { return QSize(info_.slBitmapOrIcon.cx, info_.slBitmapOrIcon.cy); }
  bool has_titles() const { return info_.flWindowAttr & CA_DETAILSVIEWTITLES; }
  PRECORDCORE cursored() const { return cursored_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* ev) override;
  void changeEvent(QEvent* ev) override;
  void resizeEvent(QResizeEvent* ev) override;

 private:
  // Records.
  MRESULT alloc_records(ULONG extra, ULONG count);
  MRESULT insert_records(PRECORDCORE first, const RECORDINSERT* ri);
  MRESULT remove_records(PRECORDCORE* list, USHORT count, USHORT flags);
  MRESULT free_records(PRECORDCORE* list, ULONG count);
  MRESULT query_emphasis(MPARAM after, USHORT mask);
  MRESULT set_emphasis(PRECORDCORE r, bool on, USHORT attr);
  MRESULT search(const SEARCHSTRING* ss, MPARAM after);
  MRESULT query_record(MPARAM rec, USHORT cmd);
  bool is_inserted(PRECORDCORE r) const;
  long index_of(PRECORDCORE r) const;
  void sort_all(PFNCNRSORT fn, PVOID storage);
  // The places of records in rows_ are looked up afresh.
  void rows_changed() {
    index_dirty_ = true;
    searches_since_change_ = 0;
    // Swapping with an empty map gives the memory back at once; clear would keep the bucket array,
    // which is large after a million records.
    if (!index_.empty()) std::unordered_map<PRECORDCORE, size_t>().swap(index_);
  }
  void free_record(PRECORDCORE r) { records_.free(r); }

  // Columns.
  MRESULT alloc_fields(ULONG count);
  MRESULT insert_fields(PFIELDINFO first, const FIELDINFOINSERT* fii);
  MRESULT query_field(MPARAM ref, USHORT cmd);
  MRESULT remove_fields(PFIELDINFO* list, USHORT count, USHORT flags);
  long field_index(const FIELDINFO* f) const;
  // The cast only fits the pointer to the map's key type. The pointer is compared and not
  // followed, so any value a program passes can be tested here before its fields are read.
  bool is_allocated_field(const FIELDINFO* f) const { return fields_owned_.count(const_cast<FIELDINFO*>(f)) != 0; }
  void relink_fields();

  // Settings and view.
  MRESULT set_info(const CNRINFO* ci, ULONG mask);
  void structure_changed();
  void relayout();
  void measure(std::span<const PRECORDCORE> records);
  void measure(std::span<const PRECORDCORE> records, const TextWidths& widths);
  // Reads only: other threads may run it on parts of the records. With
  // size 0 each field is checked against its record's size on the way
  // (window thread only); otherwise every record holds size bytes.
  void measure_part(std::span<const PRECORDCORE> records, const TextWidths& widths, size_t size, Widest* out) const;
  void finish_measure(Widest& part, const TextWidths& widths);
  // Inserts a long chain: the chain is walked once, then its order checked
  // and its texts measured in parts at once. False when the chain is not
  // all records given out and not inserted (then nothing changed).
  bool gather_long(PRECORDCORE first, ULONG count, const TextWidths* widths, bool* in_order);
  void apply_widths();
  void apply_split();
  void repaint_views();

  // Input.
  void click(QTableView* view, QMouseEvent* me);
  void change_selection(PRECORDCORE r, bool on);
  void select_only(PRECORDCORE r);
  void select_range(PRECORDCORE from, PRECORDCORE to, bool add);
  void select_all();
  void set_cursor(PRECORDCORE r);
  int cursor_column() const;
  void toggle(PRECORDCORE r) { change_selection(r, !(r->flRecordAttr & CRA_SELECTED)); }
  void context_menu(PRECORDCORE r);
  void notify_enter(PRECORDCORE r, bool key);
  void focus_changed();
  bool show_tip(QTableView* view, const QHelpEvent* he);
  void show_title();

  HWND hwnd_;
  ULONG style_;
  // The settings as the program set them. cFields is kept up by relink_fields, while cRecords is
  // filled in only in the copy that CM_QUERYCNRINFO hands out.
  CNRINFO info_{};
  RecordStore records_;
  // The inserted records in display order. Whoever changes this list or its order must call
  // rows_changed, and then structure_changed so that the views follow.
  std::vector<PRECORDCORE> rows_;
  // The reverse of rows_, from record to place, built on demand by index_of. Its content counts
  // only while index_dirty_ is false. It is mutable because a lookup in a const method may build
  // it.
  mutable std::unordered_map<PRECORDCORE, size_t> index_;
  mutable bool index_dirty_ = true;
  mutable int searches_since_change_ = 0;
  // Owns each FIELDINFO given out by alloc_fields, whether it is a column at the moment or not,
  // until it is freed or the container goes. columns_ holds plain pointers into this map, so a
  // field has to leave columns_ when it is erased here.
  std::unordered_map<FIELDINFO*, std::unique_ptr<FIELDINFO>> fields_owned_;
  std::vector<FIELDINFO*> columns_;
  std::vector<int> widths_;  // widest content per column, measured from the records
  // Set when the measured widths may be too large or belong to other columns: after removals,
  // column changes, a new font or changed texts. Inserting records leaves it alone, because new
  // records can only widen a column and are measured by themselves.
  bool widths_dirty_ = true;
  // Kept as a record and not as a row number, so the cursor stays on its record through sorts and
  // inserts. Removing the record clears it.
  PRECORDCORE cursored_ = nullptr;
  // Where a Shift selection starts. It may be null, and both places that extend a selection test
  // it with is_inserted first.
  PRECORDCORE anchor_ = nullptr;
  bool focused_ = false;
  // False until the splitter got its sizes while the container had a width. resizeEvent tries
  // again as long as it is false.
  bool split_applied_ = false;

  CnrModel* model_;
  QLabel* title_;
  QSplitter* splitter_;
  QTableView* left_;
  QTableView* right_;
};

// ---------------------------------------------------------------------------
// Model and delegate

int CnrModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(c_->row_count());
}

int CnrModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(c_->column_count());
}

QVariant CnrModel::data(const QModelIndex& index, int role) const {
  // Only text columns answer, and only with their display text. The delegate does not come through
  // here: it reads icons, numbers and texts from the record through the container.
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const FIELDINFO* f = c_->column(static_cast<size_t>(index.column()));
  if (!(f->flData & CFA_STRING)) return {};
  return c_->string_at(c_->row(static_cast<size_t>(index.row())), f->offStruct);
}

QVariant CnrModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      static_cast<size_t>(section) >= c_->column_count())
    return {};
  const FIELDINFO* f = c_->column(static_cast<size_t>(section));
  // With CFA_BITMAPORICON in flTitle the title data is not a text, so it must not be read as bytes
  // up to a zero.
  if ((f->flTitle & CFA_BITMAPORICON) || !f->pTitleData) return QString();
  return from_bytes(static_cast<const char*>(f->pTitleData));
}

CnrDelegate::CnrDelegate(ContainerWidget* c) : QStyledItemDelegate(c), c_(c) {}

void CnrDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const {
  const size_t row = static_cast<size_t>(index.row());
  const size_t col = static_cast<size_t>(index.column());
  // row and column do not check their argument, so an index beyond the present lists has to stop
  // here.
  if (row >= c_->row_count() || col >= c_->column_count()) return;
  PRECORDCORE r = c_->row(row);
  const FIELDINFO* f = c_->column(col);
  const QRect cell = opt.rect;
  const bool selected = r->flRecordAttr & CRA_SELECTED;
  p->save();
  if (selected) p->fillRect(cell, opt.palette.brush(QPalette::Highlight));
  const QRect inner = cell.adjusted(kCellPad, 0, -kCellPad, 0);
  Qt::Alignment halign = Qt::AlignLeft;
  // The later test wins when several flags are set: centre over right, and bottom over top.
  // Without any of them the content sits left and vertically centred.
  if (f->flData & CFA_RIGHT) halign = Qt::AlignRight;
  if (f->flData & CFA_CENTER) halign = Qt::AlignHCenter;
  Qt::Alignment valign = Qt::AlignVCenter;
  if (f->flData & CFA_TOP) valign = Qt::AlignTop;
  if (f->flData & CFA_BOTTOM) valign = Qt::AlignBottom;
  // One kind of content is drawn per cell, the first that matches in the order icon, text, ULONG,
  // 64-bit number. A field outside its record reads as a null icon, an empty text or 0, and as a
  // blank in the last case.
  if (f->flData & CFA_BITMAPORICON) {
    const HPOINTER h = c_->pointer_at(r, f->offStruct);
    if (h) {
      const QSize sz = c_->icon_size();
      const QIcon icon = detail::pointer_icon(h);
      if (!icon.isNull() && !sz.isEmpty())
        icon.paint(p, QStyle::alignedRect(Qt::LeftToRight, halign | valign, sz, inner));
    }
  } else if (f->flData & CFA_STRING) {
    p->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p->setFont(opt.font);
    p->drawText(inner, static_cast<int>(halign | valign) | Qt::TextSingleLine, c_->string_at(r, f->offStruct));
  } else if (f->flData & CFA_ULONG) {
    p->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(inner, static_cast<int>(halign | valign) | Qt::TextSingleLine, QString::number(c_->ulong_at(r, f->offStruct)));
  } else if (f->flData & CFA_INT64) {
    // Formatted here, as it is painted: a record keeps the number, not a text.
    p->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p->setFont(opt.font);
    p->drawText(inner, static_cast<int>(halign | valign) | Qt::TextSingleLine, int64_text(c_->int64_at(r, f->offStruct)));
  }
  // The separators come after the content and the selection colour, which would otherwise paint
  // over them.
  if (f->flData & CFA_SEPARATOR) {
    p->setPen(opt.palette.color(QPalette::Mid));
    p->drawLine(cell.topRight(), cell.bottomRight());
  }
  if (f->flData & CFA_HORZSEPARATOR) {
    p->setPen(opt.palette.color(QPalette::Mid));
    p->drawLine(cell.bottomLeft(), cell.bottomRight());
  }
  // The view gives State_HasFocus to its current cell while it has the focus, so the dotted frame
  // surrounds one cell rather than the whole record.
  if (r == c_->cursored() && (opt.state & QStyle::State_HasFocus)) {
    p->setPen(QPen(opt.palette.color(QPalette::Text), 1, Qt::DotLine));
    // A one pixel pen draws a rectangle one pixel wider and higher than given. Taking one off
    // keeps the frame inside the cell, where the next repaint of the cell clears it.
    p->drawRect(cell.adjusted(0, 0, -1, -1));
  }
  p->restore();
}

// ---------------------------------------------------------------------------
// Widget

class CnrView : public QTableView {
 public:
  explicit CnrView(QWidget* parent) : QTableView(parent) {}

 protected:
  // Qt would move the focus on Tab; our keys go through the window procedures.
  bool focusNextPrevChild(bool) override { return false; }
  // Home and End go to the first and last record, as with Ctrl, not along a
  // row; also as the first key after the view got the focus.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    if (action != MoveHome && action != MoveEnd) return QTableView::moveCursor(action, modifiers);
    const QModelIndex moved = QTableView::moveCursor(action, modifiers | Qt::ControlModifier);
    // Without a current index QTableView answers any move with the first visible cell. For End
    // that is the wrong row, so only its column is kept and the last row put in: with 1000
    // records, row 999. Home, a view with a current index and an empty table take Qt's answer as
    // it is.
    if (action == MoveHome || currentIndex().isValid() || !moved.isValid() || !model()) return moved;
    return model()->index(model()->rowCount(rootIndex()) - 1, moved.column(), rootIndex());
  }
};

ContainerWidget::ContainerWidget(HWND hwnd, QWidget* parent, ULONG style)
    : QWidget(parent), hwnd_(hwnd), style_(style) {
  info_.cb = sizeof(CNRINFO);
  info_.flWindowAttr = CV_ICON;
  info_.slBitmapOrIcon = SIZEL{kDefaultIcon, kDefaultIcon};
  // A negative position means that no split was chosen: apply_split then works it out from the
  // widths of the left columns.
  info_.xVertSplitbar = -1;
  model_ = new CnrModel(this);
  model_->setParent(this);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("kelmo_cnr_title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setMargin(2);
  // A long title is cut at the container's edge; it never widens the container.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  title_->setMinimumWidth(1);
  title_->hide();
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(title_);
  layout->addWidget(splitter_);
  left_ = new CnrView(splitter_);
  right_ = new CnrView(splitter_);
  left_->setObjectName(QStringLiteral("kelmo_cnr_left"));
  right_->setObjectName(QStringLiteral("kelmo_cnr_right"));
  // When the container is resized the left view keeps its width and the right view takes the
  // difference.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  for (QTableView* v : {left_, right_}) {
    v->setModel(model_);
    v->setItemDelegate(new CnrDelegate(this));
    // Qt keeps no selection here, but the current index still moves with the keys, and it serves
    // as the cursor.
    v->setSelectionMode(QAbstractItemView::NoSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setShowGrid(false);
    v->setTabKeyNavigation(false);
    v->setWordWrap(false);
    v->setContextMenuPolicy(Qt::PreventContextMenu);
    v->verticalHeader()->hide();
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->horizontalHeader()->setHighlightSections(false);
    v->horizontalHeader()->setVisible(false);
    // Both views always show the horizontal bar, so neither viewport is taller than the other by
    // the height of a bar and the rows stay level across the split.
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Scrolling by item makes the value of the vertical bar a row number, so the value of one view
    // means the same place in the other.
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Both objects are needed: focus events arrive at the view itself, while mouse, tip and paint
    // events arrive at its viewport.
    v->installEventFilter(this);
    v->viewport()->installEventFilter(this);
  }
  // One cursor for both views.
  left_->setSelectionModel(right_->selectionModel());
  left_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The two connections call each other but do not run on: a scroll bar that is set to the value
  // it already has emits nothing.
  connect(left_->verticalScrollBar(), &QScrollBar::valueChanged, right_->verticalScrollBar(), &QScrollBar::setValue);
  connect(right_->verticalScrollBar(), &QScrollBar::valueChanged, left_->verticalScrollBar(), &QScrollBar::setValue);
  // The one place that moves cursored_ to a new record, whether a key, a click or set_cursor
  // changed the current index. A move to another column of the same record returns early, so the
  // owner hears only of a new record. The flag is taken off the old record here, which is why
  // remove_records clears cursored_ before it frees anything.
  connect(right_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& cur, const QModelIndex&) {
            if (!cur.isValid() || static_cast<size_t>(cur.row()) >= rows_.size()) return;
            PRECORDCORE r = rows_[static_cast<size_t>(cur.row())];
            if (cursored_ == r) return;
            if (cursored_) cursored_->flRecordAttr &= ~CRA_CURSORED;
            cursored_ = r;
            r->flRecordAttr |= CRA_CURSORED;
            NOTIFYRECORDEMPHASIS n{hwnd_, r, CRA_CURSORED};
            detail::notify_owner(hwnd_, CN_EMPHASIS, MPFROMP(&n));
          });
  // Remembers where the user dragged the bar. Without this the next relayout would move it back to
  // the old place.
  connect(splitter_, &QSplitter::splitterMoved, this, [this](int pos, int) {
    info_.xVertSplitbar = pos;
  });
  setFocusProxy(right_);
  setContextMenuPolicy(Qt::PreventContextMenu);
  relayout();
}

// records_ is a member and is destroyed right after this body, whereas child widgets go later, in
// the QWidget destructor. Deleting the splitter here takes both views with it in time.
ContainerWidget::~ContainerWidget() {
  // The views go first: they must not paint records that are already freed.
  delete splitter_;
  splitter_ = nullptr;
}

// The offset comes from the program's column description, so it is held against the size of the
// record before the read. With 8-byte pointers an offset of 60 in a 64-byte record needs 68 bytes
// and yields null. memcpy is used because the offset need not be aligned for a pointer; the three
// readers below work the same way.
const char* ContainerWidget::text_at(PRECORDCORE r, ULONG off) const {
  if (static_cast<size_t>(off) + sizeof(PSZ) > records_.size_of(r)) return nullptr;
  PSZ s = nullptr;
  std::memcpy(&s, reinterpret_cast<const char*>(r) + off, sizeof s);
  return s;
}

QString ContainerWidget::string_at(PRECORDCORE r, ULONG off) const { return from_bytes(text_at(r, off)); }

HPOINTER ContainerWidget::pointer_at(PRECORDCORE r, ULONG off) const {
  if (static_cast<size_t>(off) + sizeof(HPOINTER) > records_.size_of(r)) return 0;
  HPOINTER h = 0;
  std::memcpy(&h, reinterpret_cast<const char*>(r) + off, sizeof h);
  return h;
}

ULONG ContainerWidget::ulong_at(PRECORDCORE r, ULONG off) const {
  if (static_cast<size_t>(off) + sizeof(ULONG) > records_.size_of(r)) return 0;
  ULONG v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(r) + off, sizeof v);
  return v;
}

int64_t ContainerWidget::int64_at(PRECORDCORE r, ULONG off) const {
  // The value for a field that does not fit is -1 and not 0, since 0 is a number to show and a
  // negative one is painted as blank.
  if (static_cast<size_t>(off) + sizeof(int64_t) > records_.size_of(r)) return -1;
  int64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(r) + off, sizeof v);
  return v;
}

bool ContainerWidget::is_inserted(PRECORDCORE r) const { return records_.inserted(r); }

// Gives the place of a record in rows_, or -1. Pointers are compared and not followed, so a null
// or a record long removed is simply not found.
long ContainerWidget::index_of(PRECORDCORE r) const {
  // The first few lookups after a change search the rows: a load asks for one
  // record's place, and for that a table of every record costs more time
  // (and some 40 bytes a record) than one pass along them.
  constexpr int kSearchesBeforeTable = 4;
  if (index_dirty_ && searches_since_change_ < kSearchesBeforeTable) {
    ++searches_since_change_;
    const auto it = std::find(rows_.begin(), rows_.end(), r);
    return it == rows_.end() ? -1 : static_cast<long>(it - rows_.begin());
  }
  // From the fifth lookup after a change on, the table is built once and each further lookup takes
  // constant time. That suits a program that walks the records one message at a time.
  if (index_dirty_) {
    index_.clear();
    index_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i], i);
    index_dirty_ = false;
  }
  auto it = index_.find(r);
  return it == index_.end() ? -1 : static_cast<long>(it->second);
}

// ---------------------------------------------------------------------------
// Records

MRESULT ContainerWidget::alloc_records(ULONG extra, ULONG count) {
  if (count == 0 || extra > kMaxExtra) return nullptr;
  return MRFROMP(records_.allocate(sizeof(RECORDCORE) + extra, count));
}

MRESULT ContainerWidget::insert_records(PRECORDCORE first, const RECORDINSERT* ri) {
  // Answers null for a refused insert and the new number of records otherwise. A refused chain
  // leaves rows_ and the inserted marks as they were.
  if (!first || !ri || ri->cRecordsInsert == 0) return nullptr;
  size_t pos = rows_.size();
  if (!info_.pSortRecord) {
    // pRecordOrder holds either one of the constants CMA_FIRST and CMA_END or the record to insert
    // behind, so it is compared as a number first. With a sort function set it is not looked at,
    // since the sort decides the place.
    const auto order = reinterpret_cast<uintptr_t>(ri->pRecordOrder);
    if (order == CMA_FIRST) {
      pos = 0;
    } else if (order != CMA_END) {
      // Looked up before the chain is added, so a failure has nothing to undo. A record at place 2
      // gives position 3, right behind it.
      const long at = index_of(ri->pRecordOrder);
      if (at < 0) return nullptr;
      pos = static_cast<size_t>(at) + 1;
    }
  }
  // The chain is gathered at the end of the rows, in place: a million records
  // need no second list (each fresh page of one costs a fault).
  const size_t before = rows_.size();
  rows_.reserve(before + ri->cRecordsInsert);
  // Each record is marked on the way, which also catches a chain that loops.
  // Callers mostly insert chains already in order, and a stable sort would
  // leave them as they are: the order is checked on the same pass, while each
  // record is at hand, rather than by reading a million records again.
  // Only the new records need measuring, unless the columns are unmeasured;
  // they too are measured a few hundred at a time as they are gathered.
  // A long chain is read again after all, but in parts on several cores.
  PFNCNRSORT fn = info_.pSortRecord;
  auto less = [fn](PRECORDCORE a, PRECORDCORE b) { return fn(a, b, nullptr) < 0; };
  bool in_order = true;
  constexpr size_t kMeasureEvery = 256;
  std::optional<TextWidths> widths;
  // Without valid widths there is nothing to widen: apply_widths measures all rows at the end
  // anyway, and measuring the new ones here would be done twice.
  if (!widths_dirty_) widths.emplace(right_->font());
  // On one core the single pass below is the faster.
  if (ri->cRecordsInsert >= kSplitFrom && usable_cpus() >= 2) {
    if (!gather_long(first, ri->cRecordsInsert, widths ? &*widths : nullptr, &in_order)) return nullptr;
  } else {
    size_t measured = before;
    PRECORDCORE r = first;
    for (ULONG i = 0; i < ri->cRecordsInsert; ++i) {
      if (records_.claim(r) == 0) {
        // claim refused this record, so the ones claimed before it in this chain lose their mark
        // and the rows shrink to their old length. Otherwise they would count as inserted without
        // being shown and could not be inserted again.
        for (size_t k = before; k < rows_.size(); ++k) records_.set_inserted(rows_[k], false);
        rows_.resize(before);
        return nullptr;
      }
      // A record may still carry the flag from an earlier stay. The cursor is wherever cursored_
      // points, and a second flagged record would mislead query_emphasis.
      r->flRecordAttr &= ~CRA_CURSORED;
      // The first record is skipped because rows_.back() is then a record that was present before,
      // or nothing at all. Equal records count as ordered, as a stable sort would not move them.
      if (fn && in_order && i > 0 && less(r, rows_.back())) in_order = false;
      rows_.push_back(r);
      r = r->preccNextRecord;
      if (widths && rows_.size() - measured == kMeasureEvery) {
        measure(std::span<const PRECORDCORE>(rows_.data() + measured, kMeasureEvery), *widths);
        measured = rows_.size();
      }
    }
    // Measures what the batches left over: of 600 records two batches take 512, and the last 88
    // are done here.
    if (widths) measure(std::span<const PRECORDCORE>(rows_.data() + measured, rows_.size() - measured), *widths);
  }
  const auto tail = rows_.begin() + static_cast<long>(before);
  if (fn) {
    if (!in_order) stable_sort_records(tail, rows_.end(), less);
    // The records present need not be in this order (another comparator may have sorted
    // them since), so the merge is skipped only where it would leave them as they are:
    // when no record present sorts after the chain's first.
    const PRECORDCORE lowest = *tail;
    // lowest is the smallest new record, the tail being sorted by now. In the merge a record
    // already present comes before an equal new one.
    if (std::any_of(rows_.begin(), tail, [&](PRECORDCORE p) { return less(lowest, p); }))
      std::inplace_merge(rows_.begin(), tail, rows_.end(), less);
  } else if (pos != before) {
    // The new records stand at the end and are turned into place without changing the order within
    // either group. With rows A B C, new records X Y and position 1 the result is A X Y B C.
    std::rotate(rows_.begin() + static_cast<long>(pos), tail, rows_.end());
  }
  // Has to come before structure_changed, which looks up the cursor's new row and would otherwise
  // get it from the old table.
  rows_changed();
  structure_changed();
  // A container without a cursor takes it on its first record, so the first
  // key moves from there instead of only placing the cursor.
  if (!cursored_ && !rows_.empty()) set_cursor(rows_.front());
  return mr_long(static_cast<long>(rows_.size()));
}

bool ContainerWidget::gather_long(PRECORDCORE first, ULONG count, const TextWidths* widths, bool* in_order) {
  const size_t before = rows_.size();
  // If a field fits into the smallest record it fits into all of them. One test per column then
  // replaces a size lookup for each record and field.
  size_t smallest = SIZE_MAX;
  PRECORDCORE r = first;
  // The walk itself cannot be split, since the next record is known only once the one before was
  // read. A record is read after claim accepted it, and not before.
  for (ULONG i = 0; i < count; ++i) {
    const size_t size = records_.claim(r);
    if (size == 0) {
      for (size_t k = before; k < rows_.size(); ++k) records_.set_inserted(rows_[k], false);
      rows_.resize(before);
      return false;
    }
    smallest = std::min(smallest, size);
    r->flRecordAttr &= ~CRA_CURSORED;
    rows_.push_back(r);
    r = r->preccNextRecord;
  }
  // Reading the records again is spread over the cores: a million of them
  // are some 200 MB, which one core reads no faster than memory comes.
  bool fits = true;
  for (const FIELDINFO* f : columns_)
    if ((f->flData & (CFA_STRING | CFA_INT64)) && static_cast<size_t>(f->offStruct) + sizeof(int64_t) > smallest)
      fits = false;
  const PFNCNRSORT fn = info_.pSortRecord;
  const PRECORDCORE* added = rows_.data() + before;
  const unsigned parts = usable_cpus();
  std::vector<Widest> widest(parts);
  // Each thread writes only to its own element. vector<bool> would not do here, because it packs
  // several flags into one byte that the threads would share.
  std::vector<char> disorder(parts, 0);
  run_parts(parts, [&](unsigned p) {
    // Splits the chain into ranges that meet without gap or overlap. Ten records in four parts
    // give 0 to 2, 2 to 5, 5 to 7 and 7 to 10, the end not included.
    const size_t from = count * p / parts, to = count * (p + 1) / parts;
    if (fn) {
      // A part also compares its first record with the last one of the part before, so disorder at
      // a border is seen. Only record 0 has no neighbour to compare with. The program's comparison
      // function is called from several threads at once here.
      for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        if (fn(added[i], added[i - 1], nullptr) < 0) {
          disorder[p] = 1;
          break;
        }
      }
    }
    if (widths && fits) measure_part(std::span<const PRECORDCORE>(added + from, to - from), *widths, smallest, &widest[p]);
  });
  *in_order = std::none_of(disorder.begin(), disorder.end(), [](char d) { return d != 0; });
  if (widths) {
    if (fits) {
      // finish_measure writes widths_ and measures with the font, so it runs after all parts are
      // done, one part after the other, on this thread.
      for (Widest& part : widest) finish_measure(part, *widths);
    } else {
      measure(std::span<const PRECORDCORE>(added, count), *widths);
    }
  }
  return true;
}

MRESULT ContainerWidget::remove_records(PRECORDCORE* list, USHORT count, USHORT flags) {
  // Collects the records to let go. The list is checked completely before anything changes, so one
  // record that is not inserted refuses the whole call with -1. A null list with count 0 means all
  // records.
  std::vector<PRECORDCORE> gone;
  if (!list) {
    if (count != 0) return mr_long(-1);
    gone.swap(rows_);
    cursored_ = nullptr;
    anchor_ = nullptr;
  } else {
    std::unordered_set<PRECORDCORE> set;
    for (USHORT i = 0; i < count; ++i) {
      if (!is_inserted(list[i])) return mr_long(-1);
      // A record named twice is taken once, so that it is not freed twice below.
      if (set.insert(list[i]).second) gone.push_back(list[i]);
    }
    std::erase_if(rows_, [&set](PRECORDCORE r) { return set.count(r) != 0; });
    // Both pointers are cleared while the records still exist, since CMA_FREE may end them a few
    // lines further on.
    if (set.count(cursored_)) cursored_ = nullptr;
    if (set.count(anchor_)) anchor_ = nullptr;
  }
  rows_changed();
  for (PRECORDCORE r : gone) {
    // The flag is cleared before the record can be freed and not after, when it must no longer be
    // touched.
    r->flRecordAttr &= ~CRA_CURSORED;
    if (flags & CMA_FREE) free_record(r);
    else records_.set_inserted(r, false);
  }
  // The widest text may have gone with these records, and a measured width never shrinks by
  // itself, so all columns are measured again.
  widths_dirty_ = true;
  structure_changed();
  return mr_long(static_cast<long>(rows_.size()));
}

MRESULT ContainerWidget::free_records(PRECORDCORE* list, ULONG count) {
  if (!list) return mr_bool(false);
  // A first pass over the whole list makes the call all or nothing: one record that is unknown or
  // still inserted leaves every other one allocated. Inserted records have to be removed first.
  for (ULONG i = 0; i < count; ++i) {
    if (!records_.owns(list[i]) || records_.inserted(list[i])) return mr_bool(false);
  }
  for (ULONG i = 0; i < count; ++i) free_record(list[i]);
  return mr_bool(true);
}

MRESULT ContainerWidget::query_emphasis(MPARAM after, USHORT mask) {
  // The search starts behind the given record, so a program finds all marked records by passing
  // each answer back in. Null means no more, -1 that the given record is not inserted. A record
  // matches only when it has every bit of the mask.
  size_t from = 0;
  if (reinterpret_cast<uintptr_t>(after) != CMA_FIRST) {
    const long at = index_of(static_cast<PRECORDCORE>(after));
    if (at < 0) return mr_long(-1);
    from = static_cast<size_t>(at) + 1;
  }
  for (size_t i = from; i < rows_.size(); ++i)
    if ((rows_[i]->flRecordAttr & mask) == mask) return MRFROMP(rows_[i]);
  return nullptr;
}

MRESULT ContainerWidget::set_emphasis(PRECORDCORE r, bool on, USHORT attr) {
  if (!is_inserted(r)) return mr_bool(false);
  // Setting the cursor goes through the views, which set the flag and tell the owner. Taking it
  // away only clears the flag: cursored_ and the views' current index stay where they are.
  if (attr & CRA_CURSORED) {
    if (on) set_cursor(r);
    else if (cursored_ == r) r->flRecordAttr &= ~CRA_CURSORED;
  }
  // The remaining attributes are plain bits without a notification. Selection and cursor are
  // masked out because each has its own path that tells the owner.
  const ULONG plain = attr & ~(CRA_SELECTED | CRA_CURSORED);
  if (on) r->flRecordAttr |= plain;
  else r->flRecordAttr &= ~plain;
  if (attr & CRA_SELECTED) change_selection(r, on);
  repaint_views();
  return mr_bool(true);
}

// Whole-text, prefix or substring match, with or without letter case.
MRESULT ContainerWidget::search(const SEARCHSTRING* ss, MPARAM after) {
  if (!ss || !ss->pszSearch) return mr_long(-1);
  size_t from = 0;
  if (reinterpret_cast<uintptr_t>(after) != CMA_FIRST) {
    const long at = index_of(static_cast<PRECORDCORE>(after));
    if (at < 0) return mr_long(-1);
    from = static_cast<size_t>(at) + 1;
  }
  const std::string key = ss->pszSearch;
  const bool exact = ss->usView & CV_EXACTLENGTH;
  // Only the letters A to Z are folded; all other bytes, those of UTF-8 characters included, must
  // be equal.
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  auto same = [&](const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (ss->fsCaseSensitive ? x != y : fold(x) != fold(y)) return false;
    }
    return true;
  };
  for (size_t i = from; i < rows_.size(); ++i) {
    PRECORDCORE r = rows_[i];
    const char* text = r->pszText;
    // The later test wins when several views are named: text or detail over icon, icon over name.
    // With none of them pszText is searched. Records without that text are passed over.
    if (ss->usView & CV_NAME) text = r->pszName;
    if (ss->usView & CV_ICON) text = r->pszIcon;
    if (ss->usView & (CV_TEXT | CV_DETAIL)) text = r->pszText;
    if (!text) continue;
    const size_t len = std::strlen(text);
    bool hit = false;
    // An exact match is a prefix match of equal length. Otherwise each start is tried: the key log
    // in catalog hits at 4, where 4 + 3 still fits the length of 7, while a prefix search rejects
    // that text.
    if (ss->fsPrefix || exact) {
      hit = len >= key.size() && same(text, key.c_str(), key.size()) && (!exact || len == key.size());
    } else {
      for (size_t at = 0; !hit && at + key.size() <= len; ++at) hit = same(text + at, key.c_str(), key.size());
    }
    if (hit) return MRFROMP(r);
  }
  return nullptr;
}

MRESULT ContainerWidget::query_record(MPARAM rec, USHORT cmd) {
  // The first and last record are found without looking at rec. For a neighbour, null means there
  // is none on that side, and -1 means that rec is not inserted or the command is not known.
  if (cmd == CMA_FIRST) return rows_.empty() ? nullptr : MRFROMP(rows_.front());
  if (cmd == CMA_LAST) return rows_.empty() ? nullptr : MRFROMP(rows_.back());
  const long at = index_of(static_cast<PRECORDCORE>(rec));
  if (at < 0) return mr_long(-1);
  if (cmd == CMA_NEXT)
    return static_cast<size_t>(at) + 1 < rows_.size() ? MRFROMP(rows_[static_cast<size_t>(at) + 1]) : nullptr;
  if (cmd == CMA_PREV) return at > 0 ? MRFROMP(rows_[static_cast<size_t>(at) - 1]) : nullptr;
  return mr_long(-1);
}

// Sorts once with the given function and does not keep it: later inserts still follow
// info_.pSortRecord. The sort is stable, so records that compare equal keep the order of an
// earlier sort. storage is handed to the function on each call.
void ContainerWidget::sort_all(PFNCNRSORT fn, PVOID storage) {
  if (!fn) return;
  stable_sort_records(rows_.begin(), rows_.end(),
                      [fn, storage](PRECORDCORE a, PRECORDCORE b) { return fn(a, b, storage) < 0; });
  rows_changed();
  structure_changed();
}

// ---------------------------------------------------------------------------
// Columns

MRESULT ContainerWidget::alloc_fields(ULONG count) {
  // The messages that insert or remove columns carry their counts in a USHORT, so no more than
  // 65535 are given out at once.
  if (count == 0 || count > 0xFFFF) return nullptr;
  FIELDINFO* first = nullptr;
  FIELDINFO* prev = nullptr;
  for (ULONG i = 0; i < count; ++i) {
    auto f = std::make_unique<FIELDINFO>();
    f->cb = sizeof(FIELDINFO);
    // The address is taken before the pointer moves into the map, as f is empty after that. Each
    // field has its own heap block, so its address stays valid when the map grows.
    FIELDINFO* raw = f.get();
    fields_owned_.emplace(raw, std::move(f));
    if (prev) prev->pNextFieldInfo = raw;
    if (!first) first = raw;
    prev = raw;
  }
  return MRFROMP(first);
}

long ContainerWidget::field_index(const FIELDINFO* f) const {
  auto it = std::find(columns_.begin(), columns_.end(), f);
  return it == columns_.end() ? -1 : static_cast<long>(it - columns_.begin());
}

// Makes the chain that programs follow match the order on screen and ends it with null at the last
// column. It must run after each change of columns_, or the chain could lead to a field that was
// removed.
void ContainerWidget::relink_fields() {
  for (size_t i = 0; i < columns_.size(); ++i)
    columns_[i]->pNextFieldInfo = i + 1 < columns_.size() ? columns_[i + 1] : nullptr;
  info_.cFields = static_cast<ULONG>(columns_.size());
}

MRESULT ContainerWidget::insert_fields(PFIELDINFO first, const FIELDINFOINSERT* fii) {
  if (!first || !fii || fii->cFieldInfoInsert == 0) return nullptr;
  std::vector<FIELDINFO*> chain;
  FIELDINFO* f = first;
  for (ULONG i = 0; i < fii->cFieldInfoInsert; ++i) {
    // The whole chain is checked before columns_ changes. A field is followed only after it proved
    // to be one that was given out; a chain too short, a field that is already a column and a loop
    // are all refused.
    if (!f || !is_allocated_field(f) || field_index(f) >= 0 ||
        std::find(chain.begin(), chain.end(), f) != chain.end())
      return nullptr;
    chain.push_back(f);
    f = f->pNextFieldInfo;
  }
  size_t pos = columns_.size();
  const auto order = reinterpret_cast<uintptr_t>(fii->pFieldInfoOrder);
  if (order == CMA_FIRST) {
    pos = 0;
  } else if (order != CMA_END) {
    const long at = field_index(fii->pFieldInfoOrder);
    if (at < 0) return nullptr;
    pos = static_cast<size_t>(at) + 1;
  }
  columns_.insert(columns_.begin() + static_cast<long>(pos), chain.begin(), chain.end());
  relink_fields();
  // The new columns may stand between old ones, so the entries of widths_ no longer match by
  // position and everything is measured again.
  widths_dirty_ = true;
  structure_changed();
  return mr_long(static_cast<long>(columns_.size()));
}

MRESULT ContainerWidget::query_field(MPARAM ref, USHORT cmd) {
  if (cmd == CMA_FIRST) return columns_.empty() ? nullptr : MRFROMP(columns_.front());
  if (cmd == CMA_LAST) return columns_.empty() ? nullptr : MRFROMP(columns_.back());
  const long at = field_index(static_cast<const FIELDINFO*>(ref));
  if (at < 0) return mr_long(-1);
  if (cmd == CMA_NEXT)
    return static_cast<size_t>(at) + 1 < columns_.size() ? MRFROMP(columns_[static_cast<size_t>(at) + 1]) : nullptr;
  if (cmd == CMA_PREV) return at > 0 ? MRFROMP(columns_[static_cast<size_t>(at) - 1]) : nullptr;
  return mr_long(-1);
}

MRESULT ContainerWidget::remove_fields(PFIELDINFO* list, USHORT count, USHORT flags) {
  std::vector<FIELDINFO*> gone;
  if (!list) {
    if (count != 0) return mr_long(-1);
    // A copy, because the loop below takes the fields out of columns_ one by one.
    gone = columns_;
  } else {
    for (USHORT i = 0; i < count; ++i) {
      if (field_index(list[i]) < 0) return mr_long(-1);
      gone.push_back(list[i]);
    }
  }
  for (FIELDINFO* f : gone) {
    std::erase(columns_, f);
    // The split must not name a field that is no longer a column. With null here apply_split hides
    // the left view and all columns show on the right.
    if (info_.pFieldInfoLast == f) info_.pFieldInfoLast = nullptr;
    if (flags & CMA_FREE) fields_owned_.erase(f);
  }
  relink_fields();
  widths_dirty_ = true;
  structure_changed();
  return mr_long(static_cast<long>(columns_.size()));
}

// ---------------------------------------------------------------------------
// Settings and view

MRESULT ContainerWidget::set_info(const CNRINFO* ci, ULONG mask) {
  if (!ci) return mr_bool(false);
  if (mask == CMA_CNRTITLE) {
    // A new title alone (it follows the cursor) leaves the columns as they are.
    info_.pszCnrTitle = ci->pszCnrTitle;
    show_title();
    return mr_bool(true);
  }
  // Tested before the first assignment, so a refused call changes no setting. A null pointer is
  // accepted and ends the split.
  if ((mask & CMA_PFIELDINFOLAST) && ci->pFieldInfoLast && field_index(ci->pFieldInfoLast) < 0)
    return mr_bool(false);
  if (mask & CMA_PFIELDINFOOBJECT) info_.pFieldInfoObject = ci->pFieldInfoObject;
  if (mask & CMA_CNRTITLE) info_.pszCnrTitle = ci->pszCnrTitle;
  if (mask & CMA_FLWINDOWATTR) info_.flWindowAttr = ci->flWindowAttr;
  if (mask & CMA_DELTA) info_.cDelta = ci->cDelta;
  if (mask & CMA_PFIELDINFOLAST) info_.pFieldInfoLast = ci->pFieldInfoLast;
  if (mask & CMA_PTLORIGIN) info_.ptlOrigin = ci->ptlOrigin;
  if (mask & CMA_SLBITMAPORICON) info_.slBitmapOrIcon = ci->slBitmapOrIcon;
  if (mask & CMA_LINESPACING) info_.cyLineSpacing = ci->cyLineSpacing;
  if (mask & CMA_XVERTSPLITBAR) {
    info_.xVertSplitbar = ci->xVertSplitbar;
    split_applied_ = false;
  }
  if (mask & CMA_PSORTRECORD) {
    info_.pSortRecord = ci->pSortRecord;
    // Clearing the function leaves the records in their present order; from then on inserts obey
    // the position the program gives.
    if (info_.pSortRecord) {
      sort_all(info_.pSortRecord, nullptr);
    }
  }
  // The title text is the owner's: it is read again each time it is set.
  if (mask & (CMA_CNRTITLE | CMA_FLWINDOWATTR)) show_title();
  relayout();
  return mr_bool(true);
}

void ContainerWidget::show_title() {
  const bool shown = info_.flWindowAttr & CA_CONTAINERTITLE;
  if (shown) {
    title_->setText(from_bytes(info_.pszCnrTitle ? info_.pszCnrTitle : ""));
    title_->setFrameStyle((info_.flWindowAttr & CA_TITLESEPARATOR) ? (QFrame::StyledPanel | QFrame::Plain)
                                                                   : QFrame::NoFrame);
  }
  // isVisibleTo tells whether the label itself is hidden even while the container is not on screen
  // yet, where isVisible would say no in either case.
  if (title_->isVisibleTo(this) != shown) title_->setVisible(shown);
}

// Asks the owner for the tip of the record under the pointer and shows it.
bool ContainerWidget::show_tip(QTableView* view, const QHelpEvent* he) {
  const int row = view->rowAt(he->pos().y());
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) {
    QToolTip::hideText();
    return false;
  }
  // The buffer starts as zeros, so an owner that answers without writing anything yields an empty
  // text and no tip.
  std::array<char, kTipSize> text{};
  CNRTIPTEXT tip{hwnd_, rows_[static_cast<size_t>(row)], text.data(), kTipSize};
  if (!detail::notify_owner(hwnd_, CN_QUERYTIP, MPFROMP(&tip)) || text[0] == '\0') {
    QToolTip::hideText();
    return false;
  }
  // Ends the text even if the owner filled the buffer to its last byte.
  text.back() = '\0';
  const QString shown = from_bytes(text.data());
  // Qt hides the tip when the pointer leaves this rectangle. Stretched over the full viewport
  // width it covers the record's whole line, not just the first cell.
  QRect line = view->visualRect(model_->index(row, 0));
  line.setLeft(0);
  line.setRight(view->viewport()->width());
  QToolTip::showText(he->globalPos(), shown, view->viewport(), line);
  // Desktop tools (and the end-to-end tests) know the tip by its window's title.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("qtooltip_label")) w->setWindowTitle(shown);
  return true;
}

void ContainerWidget::structure_changed() {
  // The reset drops the current index, so the cursor is put back on the same record at its new
  // row. Signals are blocked because the record has not changed and the owner should not be told
  // of a move.
  PRECORDCORE keep = cursored_;
  model_->reset_all();
  if (keep) {
    const long at = index_of(keep);
    if (at >= 0) {
      QSignalBlocker block(right_->selectionModel());
      right_->selectionModel()->setCurrentIndex(model_->index(static_cast<int>(at), cursor_column()),
                                                QItemSelectionModel::NoUpdate);
    }
  }
  relayout();
}

// Widens the columns' measured content to these records without shaping
// every text: plain ASCII adds up the advances of its characters, and other
// texts are measured only when they could be wider than the widest so far.
TextWidths::TextWidths(const QFont& font) : fm(font) {
  max_char = static_cast<size_t>(std::max(fm.maxWidth(), 1));
  for (int c = 32; c < 127; ++c) advance[c] = fm.horizontalAdvance(QLatin1Char(static_cast<char>(c)));
}

void ContainerWidget::measure(std::span<const PRECORDCORE> records) { measure(records, TextWidths(right_->font())); }

void ContainerWidget::measure(std::span<const PRECORDCORE> records, const TextWidths& widths) {
  Widest part;
  // Size 0 makes each field be checked against its own record, as these records need not all hold
  // the same number of bytes.
  measure_part(records, widths, 0, &part);
  finish_measure(part, widths);
}

void ContainerWidget::measure_part(std::span<const PRECORDCORE> records, const TextWidths& widths, size_t size,
                                   Widest* out) const {
  const size_t maxChar = widths.max_char;
  const int* advance = widths.advance;
  // Works out what these records need without changing the container. All results go to out, which
  // lets several threads run it side by side as long as each has its own Widest.
  out->best.assign(columns_.size(), 0);
  out->largest.assign(columns_.size(), 0);
  for (size_t col = 0; col < columns_.size(); ++col) {
    const FIELDINFO* f = columns_[col];
    const ULONG off = f->offStruct;
    if (f->flData & CFA_INT64) {
      // Starting at 0 leaves negative values out, which are painted as blanks and need no room.
      int64_t largest = 0;
      for (PRECORDCORE r : records) {
        int64_t v = 0;
        if (size) std::memcpy(&v, reinterpret_cast<const char*>(r) + off, sizeof v);
        else v = int64_at(r, off);
        largest = std::max(largest, v);
      }
      out->largest[col] = largest;
      continue;
    }
    if (!(f->flData & CFA_STRING)) continue;
    // Starting from the width known so far lets most texts be dismissed by length alone. Reading
    // widths_ from several threads works because nothing writes it until they are done.
    int best = widths_[col];
    for (PRECORDCORE r : records) {
      const char* s = nullptr;
      if (size) std::memcpy(&s, reinterpret_cast<const char*>(r) + off, sizeof s);
      else s = text_at(r, off);
      if (!s) continue;
      // A text no wider than the widest so far even in its widest glyphs
      // changes nothing: most texts of a long listing end here.
      const size_t len = std::strlen(s);
      // With a widest glyph of 12 pixels and a best of 80, a text of 6 bytes can reach 72 at most
      // and is passed over, while one of 7 might reach 84 and is added up.
      if (len * maxChar <= static_cast<size_t>(best)) continue;
      int w = 0;
      bool plain = true;
      for (size_t i = 0; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 32 || b >= 127) plain = false;
        else w += advance[b];
      }
      // Texts with bytes outside the printable ASCII range are put aside, since the table cannot
      // tell their width and the font has to measure them in finish_measure.
      if (plain) best = std::max(best, w);
      else out->others.emplace_back(col, len, s);
    }
    out->best[col] = best;
  }
}

// Merges the findings of one part into widths_. Values only grow here, so the parts can be merged
// in any order with the same result.
void ContainerWidget::finish_measure(Widest& part, const TextWidths& widths) {
  const QFontMetrics& fm = widths.fm;
  const size_t maxChar = widths.max_char;
  // The longest texts first: once one cannot be wider than the widest so far, no shorter one can.
  std::sort(part.others.begin(), part.others.end(),
            [](const auto& a, const auto& b) { return std::get<1>(a) > std::get<1>(b); });
  for (size_t col = 0; col < columns_.size(); ++col) {
    const FIELDINFO* f = columns_[col];
    if (f->flData & CFA_INT64) {
      // The widest number is the longest one; digits share one advance.
      widths_[col] = std::max(widths_[col], fm.horizontalAdvance(int64_text(part.largest[col])));
      continue;
    }
    if (!(f->flData & CFA_STRING)) continue;
    int best = std::max(widths_[col], part.best[col]);
    for (const auto& [at, len, s] : part.others) {
      if (at != col) continue;
      // Leaves the loop for this column only; the list is shared, so the next column goes through
      // it from the start again.
      if (len * maxChar <= static_cast<size_t>(best)) break;
      best = std::max(best, fm.horizontalAdvance(QString::fromUtf8(s, static_cast<qsizetype>(len))));
    }
    widths_[col] = best;
  }
}

void ContainerWidget::apply_widths() {
  // Besides the flag the number of entries is compared, so widths measured for another set of
  // columns are not used by mistake.
  if (widths_dirty_ || widths_.size() != columns_.size()) {
    widths_.assign(columns_.size(), 0);
    measure(rows_);
    widths_dirty_ = false;
  }
  const QFontMetrics fm(right_->font());
  for (size_t col = 0; col < columns_.size(); ++col) {
    const FIELDINFO* f = columns_[col];
    // A width set by the program is taken as it is. Only 0 asks for a width fitted to the widest
    // content, icon or title.
    int w = static_cast<int>(f->cxWidth);
    if (w == 0) {
      int content = widths_[col];
      if (f->flData & CFA_BITMAPORICON) content = std::max<int>(content, info_.slBitmapOrIcon.cx);
      if (has_titles() && f->pTitleData && !(f->flTitle & CFA_BITMAPORICON))
        content = std::max(content, fm.horizontalAdvance(from_bytes(static_cast<const char*>(f->pTitleData))));
      // Adds the padding that paint takes off on both sides, and one pixel: content of 50 pixels
      // gives a column of 59.
      w = content + 2 * kCellPad + 1;
    }
    // Both views get every width although each hides part of the columns, so a column that changes
    // sides already has its width there.
    left_->setColumnWidth(static_cast<int>(col), w);
    right_->setColumnWidth(static_cast<int>(col), w);
  }
}

void ContainerWidget::apply_split() {
  const long last = info_.pFieldInfoLast ? field_index(info_.pFieldInfoLast) : -1;
  left_->setVisible(last >= 0);
  if (last < 0) return;
  int split = info_.xVertSplitbar;
  // No position was chosen, so the left view becomes just wide enough for its visible columns and
  // its frame. Columns of 100 and 60 with a frame of 1 give 162. This is why apply_widths has to
  // run before.
  if (split < 0) {
    split = 0;
    for (long c = 0; c <= last; ++c)
      if (!left_->isColumnHidden(static_cast<int>(c))) split += left_->columnWidth(static_cast<int>(c));
    split += left_->frameWidth() * 2;
  }
  const int total = std::max(width(), 1);
  split = std::clamp(split, 0, total);
  splitter_->setSizes({split, std::max(total - split - splitter_->handleWidth(), 0)});
  // At width 0 the sizes set above mean nothing, so the flag stays false and resizeEvent applies
  // the split once there is room.
  split_applied_ = width() > 0;
}

// Brings the views in line with the settings and columns. The order counts: which columns each
// view shows comes first, then their widths, then the split, which adds up the widths of the
// visible left columns.
void ContainerWidget::relayout() {
  const long last = info_.pFieldInfoLast ? field_index(info_.pFieldInfoLast) : -1;
  for (size_t col = 0; col < columns_.size(); ++col) {
    const bool hidden = columns_[col]->flData & CFA_INVISIBLE;
    // Columns up to and including pFieldInfoLast belong to the left view. Without it last is -1
    // and none does.
    const bool on_left = static_cast<long>(col) <= last;
    left_->setColumnHidden(static_cast<int>(col), hidden || !on_left);
    right_->setColumnHidden(static_cast<int>(col), hidden || on_left);
  }
  const QModelIndex current = right_->selectionModel()->currentIndex();
  // The cursor cell must be one that the right view shows, or the keys would start from a hidden
  // column. The row stays the same, so the change is kept from the owner by blocking the signals.
  if (current.isValid() && right_->isColumnHidden(current.column())) {
    QSignalBlocker block(right_->selectionModel());
    right_->selectionModel()->setCurrentIndex(model_->index(current.row(), cursor_column()), QItemSelectionModel::NoUpdate);
  }
  const QFontMetrics fm(right_->font());
  // Rows hold the taller of text and icon. A font of 16 gives 18, an icon of 48 raises it to 50,
  // and the line spacing is added last. Both views get the same height, as their scroll bars are
  // tied together by row.
  int rowh = fm.height() + 2;
  bool icons = false;
  for (const FIELDINFO* f : columns_) icons = icons || (f->flData & CFA_BITMAPORICON);
  if (icons) rowh = std::max<int>(rowh, info_.slBitmapOrIcon.cy + 2);
  rowh += std::max<LONG>(info_.cyLineSpacing, 0);
  for (QTableView* v : {left_, right_}) {
    // Each of these passes over every row's section, even when nothing changes.
    if (v->verticalHeader()->minimumSectionSize() != 1) v->verticalHeader()->setMinimumSectionSize(1);
    if (v->verticalHeader()->defaultSectionSize() != rowh) v->verticalHeader()->setDefaultSectionSize(rowh);
    if (v->horizontalHeader()->isVisibleTo(v) != has_titles()) v->horizontalHeader()->setVisible(has_titles());
  }
  apply_widths();
  apply_split();
  repaint_views();
}

void ContainerWidget::repaint_views() {
  left_->viewport()->update();
  right_->viewport()->update();
}

void ContainerWidget::changeEvent(QEvent* ev) {
  if (ev->type() == QEvent::FontChange) {
    // The widths were measured in the old font; all records have to be measured again before the
    // columns are set.
    widths_dirty_ = true;
    relayout();
  }
  QWidget::changeEvent(ev);
}

void ContainerWidget::resizeEvent(QResizeEvent* ev) {
  QWidget::resizeEvent(ev);
  if (!split_applied_) apply_split();
}

// ---------------------------------------------------------------------------
// Selection and input

void ContainerWidget::change_selection(PRECORDCORE r, bool on) {
  // No change means no notification, so callers may set the same state twice without the owner
  // hearing of it twice.
  if (!r || static_cast<bool>(r->flRecordAttr & CRA_SELECTED) == on) return;
  if (on && !(style_ & (CCS_MULTIPLESEL | CCS_EXTENDSEL))) {
    // Single selection: the other record goes first.
    for (PRECORDCORE o : rows_)
      if (o != r && (o->flRecordAttr & CRA_SELECTED)) change_selection(o, false);
    // The notification for the record just deselected may have made the owner remove this one, so
    // it is checked before its flags are touched.
    if (!is_inserted(r)) return;
  }
  if (on) r->flRecordAttr |= CRA_SELECTED;
  else r->flRecordAttr &= ~CRA_SELECTED;
  repaint_views();
  // The flag is set before the owner is told, so an owner that asks for the selected records from
  // within the notification gets the new state.
  NOTIFYRECORDEMPHASIS n{hwnd_, r, CRA_SELECTED};
  detail::notify_owner(hwnd_, CN_EMPHASIS, MPFROMP(&n));
}

void ContainerWidget::select_only(PRECORDCORE r) {
  // The others are gathered before the first notification, because an owner that removes records
  // changes rows_, and a loop running over it would go astray.
  std::vector<PRECORDCORE> others;
  for (PRECORDCORE o : rows_)
    if (o != r && (o->flRecordAttr & CRA_SELECTED)) others.push_back(o);
  // Notifications may remove records: each one is checked again before use.
  for (PRECORDCORE o : others)
    if (is_inserted(o)) change_selection(o, false);
  if (is_inserted(r)) change_selection(r, true);
}

// Extended selection as in any list: the records from one to the other, in
// place of the selection or added to it.
void ContainerWidget::select_range(PRECORDCORE from, PRECORDCORE to, bool add) {
  long a = index_of(from);
  long b = index_of(to);
  // One end of the range is gone, so this counts as a click on the other record alone, added or in
  // place of the selection.
  if (a < 0 || b < 0) {
    if (add) change_selection(to, true);
    else select_only(to);
    return;
  }
  if (a > b) std::swap(a, b);
  // Both ends belong to the range, and it works in either direction: from row 7 to row 3 the
  // places are swapped and rows 3 to 7 are taken, five records.
  const std::vector<PRECORDCORE> range(rows_.begin() + a, rows_.begin() + b + 1);
  std::vector<PRECORDCORE> others;
  if (!add) {
    const std::unordered_set<PRECORDCORE> inside(range.begin(), range.end());
    for (PRECORDCORE o : rows_)
      if ((o->flRecordAttr & CRA_SELECTED) && !inside.count(o)) others.push_back(o);
  }
  // Notifications may remove records: each one is checked again before use.
  for (PRECORDCORE o : others)
    if (is_inserted(o)) change_selection(o, false);
  for (PRECORDCORE o : range)
    if (is_inserted(o)) change_selection(o, true);
}

void ContainerWidget::select_all() {
  const std::vector<PRECORDCORE> all(rows_);
  for (PRECORDCORE o : all)
    if (is_inserted(o)) change_selection(o, true);
}

// The view with the focus moves its cursor only from a column it shows.
int ContainerWidget::cursor_column() const {
  const int count = model_->columnCount(QModelIndex());
  for (int c = 0; c < count; ++c)
    if (!right_->isColumnHidden(c)) return c;
  return 0;
}

// Only moves the views' current index; the handler connected in the constructor then updates
// cursored_ and the flags and tells the owner. A record that is not inserted is ignored.
void ContainerWidget::set_cursor(PRECORDCORE r) {
  const long at = index_of(r);
  if (at < 0) return;
  const QModelIndex idx = model_->index(static_cast<int>(at), cursor_column());
  right_->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
  right_->scrollTo(idx);
}

void ContainerWidget::click(QTableView* view, QMouseEvent* me) {
  // Anywhere on a record's line counts, also right of its last column.
  const int row = view->rowAt(static_cast<int>(me->position().y()));
  PRECORDCORE r = row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)] : nullptr;
  if (me->button() == Qt::RightButton) {
    // The menu is reported for the record under the pointer, or for null below the last one.
    // Neither cursor nor selection moves.
    context_menu(r);
    return;
  }
  if (me->button() != Qt::LeftButton) return;
  view->setFocus(Qt::MouseFocusReason);
  // A click below the last record only takes the focus and leaves the selection as it is.
  if (!r) return;
  set_cursor(r);
  // With multiple selection each click turns one record on or off. With extended selection a Shift
  // range leaves the anchor where it is: from row 3, Shift on row 7 and then on row 5 ends with
  // rows 3 to 5. The other clicks make their record the new anchor.
  if (style_ & CCS_MULTIPLESEL) {
    toggle(r);
  } else if ((style_ & CCS_EXTENDSEL) && (me->modifiers() & Qt::ShiftModifier) && anchor_ && is_inserted(anchor_)) {
    // Shift: from the anchor to here; with Ctrl too, added to the selection.
    select_range(anchor_, r, (me->modifiers() & Qt::ControlModifier) != 0);
  } else if ((style_ & CCS_EXTENDSEL) && (me->modifiers() & Qt::ControlModifier)) {
    toggle(r);
    anchor_ = r;
  } else {
    select_only(r);
    anchor_ = r;
  }
}

void ContainerWidget::context_menu(PRECORDCORE r) {
  detail::notify_owner(hwnd_, CN_CONTEXTMENU, MPFROMP(r));
}

void ContainerWidget::notify_enter(PRECORDCORE r, bool key) {
  NOTIFYRECORDENTER n{hwnd_, static_cast<ULONG>(key ? TRUE : FALSE), r};
  detail::notify_owner(hwnd_, CN_ENTER, MPFROMP(&n));
}

void ContainerWidget::focus_changed() {
  const QWidget* f = QApplication::focusWidget();
  // Asks who has the focus now instead of going by the event. When the focus passes from one view
  // to the other the answer stays the same, and the owner is not told of a loss and a gain that
  // did not happen.
  const bool now = f && (f == this || isAncestorOf(f));
  if (now == focused_) return;
  focused_ = now;
  detail::notify_owner(hwnd_, now ? CN_SETFOCUS : CN_KILLFOCUS, MPFROMHWND(hwnd_));
  repaint_views();
}

bool ContainerWidget::eventFilter(QObject* watched, QEvent* ev) {
  switch (ev->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      for (QTableView* v : {left_, right_}) {
        if (watched == v->viewport()) {
          auto* me = static_cast<QMouseEvent*>(ev);
          const int row = v->rowAt(static_cast<int>(me->position().y()));
          // The first press of the pair already went through click. A left double click below the
          // last record, or one with another button, is treated as a further single click.
          if (ev->type() == QEvent::MouseButtonDblClick && me->button() == Qt::LeftButton && row >= 0) {
            // A double click is not a second toggle: it opens the record.
            if (static_cast<size_t>(row) < rows_.size()) notify_enter(rows_[static_cast<size_t>(row)], false);
            return true;
          }
          click(v, me);
          // Returning true keeps the press from the view, whose own handling would move the
          // current index a second time by its own rules.
          return true;
        }
      }
      break;
    }
    case QEvent::MouseButtonRelease:
    // Swallowed as well, so dragging with the button held does not move the cursor from row to
    // row.
    case QEvent::MouseMove:
      for (QTableView* v : {left_, right_})
        if (watched == v->viewport()) return true;
      break;
    case QEvent::Paint:
      load_trace_paint();
      break;
    case QEvent::ToolTip:
      for (QTableView* v : {left_, right_}) {
        if (watched == v->viewport()) {
          show_tip(v, static_cast<QHelpEvent*>(ev));
          return true;
        }
      }
      break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      if (watched == left_ || watched == right_) focus_changed();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, ev);
}

// ---------------------------------------------------------------------------
// The window procedure

MRESULT ContainerWidget::handle(ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Each case unpacks the two message parameters and passes them on. A case that ends in break,
  // and any message not listed, goes to the default window procedure below.
  switch (msg) {
    case CM_ALLOCRECORD:
      return alloc_records(LONGFROMMP(mp1), LONGFROMMP(mp2));
    case CM_INSERTRECORD:
      return insert_records(static_cast<PRECORDCORE>(mp1), static_cast<const RECORDINSERT*>(mp2));
    case CM_REMOVERECORD:
      return remove_records(static_cast<PRECORDCORE*>(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    case CM_FREERECORD:
      return free_records(static_cast<PRECORDCORE*>(mp1), LONGFROMMP(mp2));
    case CM_QUERYRECORDEMPHASIS:
      return query_emphasis(mp1, SHORT1FROMMP(mp2));
    case CM_SETRECORDEMPHASIS:
      return set_emphasis(static_cast<PRECORDCORE>(mp1), SHORT1FROMMP(mp2) != 0, SHORT2FROMMP(mp2));
    case CM_SEARCHSTRING:
      return search(static_cast<const SEARCHSTRING*>(mp1), mp2);
    case CM_QUERYRECORD:
      return query_record(mp1, SHORT1FROMMP(mp2));
    case CM_SORTRECORD:
      if (!mp1) return mr_bool(false);
      sort_all(reinterpret_cast<PFNCNRSORT>(mp1), mp2);
      return mr_bool(true);
    case CM_INVALIDATERECORD:
      // Only changed texts cost a new measuring of all records. Other changes, such as a new icon,
      // are done with a layout and a repaint.
      if (SHORT2FROMMP(mp2) & CMA_TEXTCHANGED) widths_dirty_ = true;
      relayout();
      return mr_bool(true);
    case CM_QUERYCNRINFO: {
      if (!mp1) return nullptr;
      // A copy is completed with the present counts and cut to the size the caller gave, so a
      // program with a shorter structure gets the front part of it. The answer is the number of
      // bytes written.
      CNRINFO out = info_;
      out.cRecords = static_cast<ULONG>(rows_.size());
      out.cFields = static_cast<ULONG>(columns_.size());
      const size_t n = std::min<size_t>(LONGFROMMP(mp2), sizeof out);
      std::memcpy(mp1, &out, n);
      return mr_long(static_cast<long>(n));
    }
    case CM_SETCNRINFO:
      return set_info(static_cast<const CNRINFO*>(mp1), LONGFROMMP(mp2));
    case CM_ALLOCDETAILFIELDINFO:
      return alloc_fields(LONGFROMMP(mp1));
    case CM_INSERTDETAILFIELDINFO:
      return insert_fields(static_cast<PFIELDINFO>(mp1), static_cast<const FIELDINFOINSERT*>(mp2));
    case CM_QUERYDETAILFIELDINFO:
      return query_field(mp1, SHORT1FROMMP(mp2));
    case CM_INVALIDATEDETAILFIELDINFO:
      widths_dirty_ = true;
      relayout();
      return mr_bool(true);
    case CM_REMOVEDETAILFIELDINFO:
      return remove_fields(static_cast<PFIELDINFO*>(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    case CM_FREEDETAILFIELDINFO: {
      auto** list = static_cast<PFIELDINFO*>(mp1);
      const USHORT count = SHORT1FROMMP(mp2);
      if (!list) return mr_bool(false);
      for (USHORT i = 0; i < count; ++i)
        if (!is_allocated_field(list[i]) || field_index(list[i]) >= 0) return mr_bool(false);
      for (USHORT i = 0; i < count; ++i) fields_owned_.erase(list[i]);
      return mr_bool(true);
    }
    case WM_HELP:
      detail::notify_owner(hwnd_, CN_HELP, MPFROMP(cursored_));
      return nullptr;
    case WM_CONTEXTMENU:
      context_menu(cursored_);
      return mr_bool(true);
    case WM_CHAR: {
      const KeyMsg k = key_of(mp1, mp2);
      if (k.fs & KC_KEYUP) break;
      const bool plain = !(k.fs & (KC_SHIFT | KC_CTRL | KC_ALT));
      if (is_vkey(k, VK_MENU) && plain) {
        context_menu(cursored_);
        return mr_bool(true);
      }
      if ((is_vkey(k, VK_NEWLINE) || is_vkey(k, VK_ENTER)) && plain) {
        if (cursored_) notify_enter(cursored_, true);
        return mr_bool(true);
      }
      // Space counts whether it comes as a virtual key or as a character, and also with Shift. It
      // makes the cursor's record the anchor. With single selection it selects but does not
      // deselect.
      if ((is_vkey(k, VK_SPACE) || ((k.fs & KC_CHAR) && k.ch == ' ')) && !(k.fs & (KC_ALT | KC_CTRL))) {
        if (cursored_) {
          anchor_ = cursored_;
          if (style_ & (CCS_MULTIPLESEL | CCS_EXTENDSEL)) toggle(cursored_);
          else change_selection(cursored_, true);
        }
        return mr_bool(true);
      }
      // Ctrl+A may arrive as the letter or as its control code: a is 97, and its low five bits are
      // 1.
      const bool ctrl_a = (k.fs & KC_CHAR) && (k.fs & KC_CTRL) && (k.ch == 'a' || k.ch == 'A' || k.ch == 1);
      if (ctrl_a && !(k.fs & KC_ALT) && (style_ & (CCS_MULTIPLESEL | CCS_EXTENDSEL))) {
        select_all();
        return mr_bool(true);
      }
      if ((k.fs & KC_VIRTUALKEY) && !(k.fs & KC_ALT)) {
        switch (k.vk) {
          case VK_UP:
          case VK_DOWN:
          case VK_PAGEUP:
          case VK_PAGEDOWN:
          case VK_HOME:
          case VK_END:
          case VK_LEFT:
          case VK_RIGHT: {
            // Kept because delivering the key may move the cursor. If no anchor is set, a Shift
            // selection has to start where the cursor was: Shift+Down from row 4 then selects rows
            // 4 and 5.
            PRECORDCORE before = cursored_;
            detail::deliver_key(hwnd_, mp1, mp2);
            // With multiple selection or with Ctrl held, a key moves the cursor and leaves the
            // selection alone. Without a cursor there is nothing to select.
            if ((style_ & CCS_MULTIPLESEL) || (k.fs & KC_CTRL) || !cursored_) return mr_bool(true);
            if ((style_ & CCS_EXTENDSEL) && (k.fs & KC_SHIFT)) {
              // Shift with a move extends the selection from its anchor.
              if (!anchor_ || !is_inserted(anchor_)) anchor_ = before ? before : cursored_;
              select_range(anchor_, cursored_, false);
            } else {
              select_only(cursored_);
              anchor_ = cursored_;
            }
            return mr_bool(true);
          }
          default:
            break;
        }
      }
      break;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd_, msg, mp1, mp2);
}

MRESULT container_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (auto* c = widget_of<ContainerWidget>(hwnd)) return c->handle(msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

QWidget* make_container(HWND hwnd, QWidget* parent, ULONG style, PVOID) {
  return new ContainerWidget(hwnd, parent, style);
}

}  // namespace

void register_container() {
  detail::register_builtin_class(WC_CONTAINER, container_proc, make_container, CS_SIZEREDRAW, 4);
}

}  // namespace pm::ctl

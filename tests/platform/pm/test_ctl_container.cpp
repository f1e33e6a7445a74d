// The container control: records, sorting, searching, selection, columns, input.
#include <algorithm>
#include <cstdio>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QTableView>
#include <QTest>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ctl_sort.h"
#include "pm_internal.h"
#include "test_ctl_util.h"

using namespace ctltest;

namespace {

// A record as the program sees it. The core must stay the first member, because container and
// tests cast freely between a pointer to it and a pointer to the whole.
struct TRec {
  RECORDCORE core;
  HPOINTER icon;
  PSZ crc;
  PSZ date;
  PSZ name;
  LONG key;
};
// The bytes a record needs beyond the core. CM_ALLOCRECORD is given this extra size, not the full
// one.
constexpr ULONG kExtra = sizeof(TRec) - sizeof(RECORDCORE);

// Compares bytes, so capitals come before small letters. The result of strcmp may have any size
// and is reduced to -1, 0 or 1 before it is narrowed to SHORT.
SHORT by_name(PRECORDCORE a, PRECORDCORE b, PVOID) {
  const int c = std::strcmp(reinterpret_cast<TRec*>(a)->name, reinterpret_cast<TRec*>(b)->name);
  return static_cast<SHORT>(c < 0 ? -1 : c > 0 ? 1 : 0);
}
// Negating is exact because by_name yields just -1, 0 and 1. Equal names stay equal, so ties keep
// their order in descending sorts too.
SHORT by_name_desc(PRECORDCORE a, PRECORDCORE b, PVOID p) { return static_cast<SHORT>(-by_name(a, b, p)); }
// Compares instead of subtracting, since the difference of two LONG keys may not fit the SHORT
// result: 70000 - 0 would lose its upper bits.
SHORT by_key(PRECORDCORE a, PRECORDCORE b, PVOID) {
  const LONG x = reinterpret_cast<TRec*>(a)->key, y = reinterpret_cast<TRec*>(b)->key;
  return static_cast<SHORT>(x < y ? -1 : x > y ? 1 : 0);
}

class ContainerTest : public ControlTest {
 protected:
  // The number 77 comes back in the container's notifications, which the owner window records.
  void SetUp() override {
    ControlTest::SetUp();
    cnr_ = child(WC_CONTAINER, nullptr, CCS_MULTIPLESEL | CCS_READONLY, 10, 10, 380, 280, 77);
    ASSERT_NE(cnr_, 0u);
  }

  // Gives the first of n records already linked through preccNextRecord. They belong to the
  // program until inserted, and loose ones are released with CM_FREERECORD.
  TRec* alloc(ULONG n) {
    return static_cast<TRec*>(PVOIDFROMMR(WinSendMsg(cnr_, CM_ALLOCRECORD, MPFROMLONG(kExtra), MPFROMLONG(n))));
  }
  // A chain of records named by names, keys counting from 0, inserted at order.
  LONG add(const std::vector<const char*>& names, PRECORDCORE order = reinterpret_cast<PRECORDCORE>(CMA_FIRST)) {
    TRec* first = alloc(static_cast<ULONG>(names.size()));
    if (!first) return 0;
    TRec* r = first;
    for (size_t i = 0; i < names.size(); ++i) {
      r->name = const_cast<PSZ>(names[i]);
      r->core.pszText = r->name;
      r->crc = const_cast<PSZ>("0badf00d");
      r->date = const_cast<PSZ>("16.12.2026");
      r->key = static_cast<LONG>(i);
      r = reinterpret_cast<TRec*>(r->core.preccNextRecord);
    }
    // The fields are size, place to insert, parent, redraw flag, z-order and count. The count must
    // match the length of the chain.
    RECORDINSERT ri{sizeof(RECORDINSERT), order, nullptr, TRUE, CMA_TOP, static_cast<ULONG>(names.size())};
    return static_cast<LONG>(LONGFROMMR(WinSendMsg(cnr_, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri))));
  }
  // Walks the container from record to record. Null means the end and -1 an error; both stop the
  // walk.
  std::vector<std::string> order() {
    std::vector<std::string> out;
    auto* r = static_cast<TRec*>(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, 0))));
    while (r && r != reinterpret_cast<TRec*>(-1)) {
      out.push_back(r->name);
      r = static_cast<TRec*>(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, 0))));
    }
    return out;
  }
  // Finds the first match after from, or from the top with CMA_FIRST. Gives null when nothing
  // matches and -1 when from is not in the container. Without CV_EXACTLENGTH in view a prefix is
  // enough.
  TRec* find(const char* text, bool caseSensitive = true, ULONG view = CV_DETAIL | CV_EXACTLENGTH,
             PVOID from = reinterpret_cast<PVOID>(CMA_FIRST)) {
    SEARCHSTRING ss{sizeof(SEARCHSTRING), const_cast<PSZ>(text), TRUE, caseSensitive ? 1u : 0u, view};
    return static_cast<TRec*>(PVOIDFROMMR(WinSendMsg(cnr_, CM_SEARCHSTRING, MPFROMP(&ss), MPFROMP(from))));
  }
  BOOL set_sort(PFNCNRSORT fn) {
    CNRINFO ci{};
    ci.cb = sizeof ci;
    // The mask CMA_PSORTRECORD names this one field, so the zeros in the rest of the structure are
    // not taken as settings.
    ci.pSortRecord = fn;
    return LONGFROMMR(WinSendMsg(cnr_, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_PSORTRECORD))) != 0;
  }
  // Each query starts after the record found before, so the result is in container order, not in
  // the order of selecting.
  std::vector<std::string> selected() {
    std::vector<std::string> out;
    MPARAM after = MPFROMLONG(CMA_FIRST);
    for (;;) {
      auto* r = static_cast<TRec*>(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYRECORDEMPHASIS, after, MPFROMSHORT(CRA_SELECTED))));
      if (!r || r == reinterpret_cast<TRec*>(-1)) break;
      out.push_back(r->name);
      after = MPFROMP(r);
    }
    return out;
  }
  // The first half of the parameter switches the state on or off and the second names the
  // attribute. Gives FALSE for a record that is not in the container.
  BOOL select(TRec* r, bool on) {
    return LONGFROMMR(WinSendMsg(cnr_, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(on, CRA_SELECTED))) != 0;
  }
  // Four columns as a pane has them: icon, CRC, date | name.
  std::vector<PFIELDINFO> columns() {
    auto* f = static_cast<PFIELDINFO>(PVOIDFROMMR(WinSendMsg(cnr_, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(4), nullptr)));
    std::vector<PFIELDINFO> cols;
    const ULONG flags[4] = {CFA_BITMAPORICON | CFA_SEPARATOR, CFA_STRING | CFA_SEPARATOR, CFA_STRING, CFA_STRING};
    // The container reads a cell's value at this offset from the start of the record, which is why
    // the fields of TRec are addressed from the whole structure and not from the core.
    const ULONG offs[4] = {offsetof(TRec, icon), offsetof(TRec, crc), offsetof(TRec, date), offsetof(TRec, name)};
    for (int i = 0; i < 4 && f; ++i, f = f->pNextFieldInfo) {
      f->flData = flags[i];
      f->offStruct = offs[i];
      cols.push_back(f);
    }
    if (cols.size() != 4) return {};
    FIELDINFOINSERT fii{sizeof fii, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 4};
    if (LONGFROMMR(WinSendMsg(cnr_, CM_INSERTDETAILFIELDINFO, MPFROMP(cols[0]), MPFROMP(&fii))) != 4) return {};
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL;
    // The last column left of the split bar: icon, CRC and date go to the left table and the name
    // goes to the right one.
    ci.pFieldInfoLast = cols[2];
    ci.xVertSplitbar = 150;
    WinSendMsg(cnr_, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR | CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
    return cols;
  }
  // Looks up one of the two Qt tables behind the container by its object name. Gives null if the
  // window has no widget or the table is missing.
  QTableView* view(const char* name) {
    QWidget* w = pm::detail::peer(cnr_);
    return w ? w->findChild<QTableView*>(QString::fromLatin1(name)) : nullptr;
  }

  HWND cnr_ = 0;
};

TEST_F(ContainerTest, ChainIsPlacedInComparatorOrderAndLaterRecordsMergeStably) {
  ASSERT_TRUE(set_sort(by_name));
  EXPECT_EQ(add({"delta", "bravo", "echo", "alpha", "charlie"}), 5);
  EXPECT_EQ(order(), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo"}));
  // Seven is the total after the second chain. Its records are merged into place among the five
  // sorted before.
  EXPECT_EQ(add({"bravo2", "a"}), 7);
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "alpha", "bravo", "bravo2", "charlie", "delta", "echo"}));

  // Equal keys keep the order in which they arrived: the chain's, then later chains after them.
  WinSendMsg(cnr_, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
  // Compares the first letter alone, so b1, b2 and b3 are equal and their digits show the order of
  // arrival. A lambda without captures converts to the plain function pointer needed here.
  ASSERT_TRUE(set_sort([](PRECORDCORE a, PRECORDCORE b, PVOID) -> SHORT {
    return static_cast<SHORT>(reinterpret_cast<TRec*>(a)->name[0] - reinterpret_cast<TRec*>(b)->name[0]);
  }));
  add({"b1", "a1", "b2"});
  add({"b3", "a2"});
  EXPECT_EQ(order(), (std::vector<std::string>{"a1", "a2", "b1", "b2", "b3"}));
}

TEST_F(ContainerTest, WithoutComparatorRecordsGoWhereAsked) {
  add({"m1", "m2"});
  add({"f1"}, reinterpret_cast<PRECORDCORE>(CMA_FIRST));
  add({"e1"}, reinterpret_cast<PRECORDCORE>(CMA_END));
  TRec* m1 = find("m1");
  ASSERT_NE(m1, nullptr);
  // Given a record as the place, the new one goes right after it, before m2.
  add({"after-m1"}, &m1->core);
  EXPECT_EQ(order(), (std::vector<std::string>{"f1", "m1", "after-m1", "m2", "e1"}));

  // A record that is not in this container is no place to insert after.
  TRec* loose = alloc(1);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(add({"x"}, &loose->core), 0);
  EXPECT_EQ(order().size(), 5u);
  // A record cannot be inserted twice.
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 1};
  // Cuts the link to the following record, so that the request offers m1 alone, as its count of 1
  // says.
  m1->core.preccNextRecord = nullptr;
  EXPECT_EQ(WinSendMsg(cnr_, CM_INSERTRECORD, MPFROMP(m1), MPFROMP(&ri)), nullptr);
}

TEST_F(ContainerTest, SearchFindsOnlyExactCaseSensitiveText) {
  ASSERT_TRUE(set_sort(by_name));
  add({"Report.txt", "report.txt", "report.txt.bak", "xreport.txt"});
  // Exact search must refuse a different case, a part of a name and an empty text. The sorted
  // container holds Report.txt, report.txt, report.txt.bak and xreport.txt, in that order.
  struct Case {
    const char* text;
    const char* found;  // null: none
  } cases[] = {
      {"report.txt", "report.txt"}, {"Report.txt", "Report.txt"}, {"REPORT.TXT", nullptr},
      {"report", nullptr},          {"report.txt.ba", nullptr},  {"", nullptr},
  };
  for (const Case& c : cases) {
    TRec* r = find(c.text);
    if (c.found) {
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_STREQ(r->name, c.found) << c.text;
    } else {
      EXPECT_EQ(r, nullptr) << c.text;
    }
  }
  // From a record on: the search starts after it.
  TRec* first = find("report.txt");
  // What follows, report.txt.bak and xreport.txt, contains the text but does not equal it.
  EXPECT_EQ(find("report.txt", true, CV_DETAIL | CV_EXACTLENGTH, first), nullptr);
  // Without exact length a prefix matches; without case the letters fold.
  ASSERT_NE(find("report", true, CV_DETAIL), nullptr);
  // The search runs in container order: a case-sensitive "report" skips Report.txt, while the
  // search that ignores case stops there.
  EXPECT_STREQ(find("report", true, CV_DETAIL)->name, "report.txt");
  ASSERT_NE(find("REPORT.TXT", false), nullptr);
  EXPECT_STREQ(find("REPORT.TXT", false)->name, "Report.txt");
  // A start record that is not in the container is an error.
  TRec* loose = alloc(1);
  EXPECT_EQ(find("report.txt", true, CV_DETAIL | CV_EXACTLENGTH, loose), reinterpret_cast<TRec*>(-1));
}

TEST_F(ContainerTest, SelectionIsEnumeratedInContainerOrderAndEachChangeIsNotified) {
  ASSERT_TRUE(set_sort(by_name));
  add({"e", "d", "c", "b", "a"});
  notes().clear();
  // Selected as e, b, d but listed as b, d, e, because the listing follows the container.
  for (const char* n : {"e", "b", "d"}) ASSERT_TRUE(select(find(n), true));
  EXPECT_EQ(selected(), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(count(WM_CONTROL, CN_EMPHASIS), 3);
  // Selecting a selected record changes nothing and tells nothing.
  select(find("b"), true);
  EXPECT_EQ(count(WM_CONTROL, CN_EMPHASIS), 3);
  select(find("d"), false);
  EXPECT_EQ(selected(), (std::vector<std::string>{"b", "e"}));
  ASSERT_EQ(count(WM_CONTROL, CN_EMPHASIS), 4);
  const Note& last = notes().back();
  EXPECT_EQ(last.id, 77);
  EXPECT_EQ(last.record, &find("d")->core);
  // The note carries the attributes after the change, so the selected bit is already clear.
  EXPECT_EQ(last.attr & CRA_SELECTED, 0u);
  // A record that is not in the container is an error.
  TRec* loose = alloc(1);
  // An unknown start record gives -1, whereas null would mean that no selected record follows.
  EXPECT_EQ(WinSendMsg(cnr_, CM_QUERYRECORDEMPHASIS, MPFROMP(loose), MPFROMSHORT(CRA_SELECTED)),
            reinterpret_cast<MRESULT>(-1));
  EXPECT_FALSE(select(loose, true));
}

TEST_F(ContainerTest, InstallingComparatorResortsEveryRecord) {
  add({"c", "a", "d", "b"});
  EXPECT_EQ(order(), (std::vector<std::string>{"c", "a", "d", "b"}));
  ASSERT_TRUE(set_sort(by_name));
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "c", "d"}));
  ASSERT_TRUE(set_sort(by_name_desc));
  EXPECT_EQ(order(), (std::vector<std::string>{"d", "c", "b", "a"}));
  // A later record is placed by the comparator in force: descending, bb falls between c and b.
  add({"bb"});
  EXPECT_EQ(order(), (std::vector<std::string>{"d", "c", "bb", "b", "a"}));
}

TEST_F(ContainerTest, ColumnsSplitAtLastLeftColumnAndInvisibleColumnIsHidden) {
  add({"one.txt", "a-much-longer-file-name.txt"});
  std::vector<PFIELDINFO> cols = columns();
  ASSERT_EQ(cols.size(), 4u);
  QTableView* left = view("kelmo_cnr_left");
  QTableView* right = view("kelmo_cnr_right");
  ASSERT_TRUE(left && right);
  // Both tables have all four columns under the same indexes. The split is made by hiding in one
  // what the other shows.
  for (int c = 0; c < 3; ++c) {
    EXPECT_FALSE(left->isColumnHidden(c)) << c;
    EXPECT_TRUE(right->isColumnHidden(c)) << c;
  }
  EXPECT_TRUE(left->isColumnHidden(3));
  EXPECT_FALSE(right->isColumnHidden(3));
  // Width 0: sized to the widest content.
  const QFontMetrics fm(right->font());
  // At least as wide, since a cell may add margins to the text.
  EXPECT_GE(right->columnWidth(3), fm.horizontalAdvance(QStringLiteral("a-much-longer-file-name.txt")));
  EXPECT_FALSE(left->horizontalHeader()->isVisible());

  // The columns in order, as the program walks them.
  EXPECT_EQ(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYDETAILFIELDINFO, nullptr, MPFROMSHORT(CMA_FIRST))), cols[0]);
  PFIELDINFO crc = static_cast<PFIELDINFO>(
      PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYDETAILFIELDINFO, MPFROMP(cols[0]), MPFROMSHORT(CMA_NEXT))));
  ASSERT_EQ(crc, cols[1]);
  EXPECT_EQ(WinSendMsg(cnr_, CM_QUERYDETAILFIELDINFO, MPFROMP(cols[3]), MPFROMSHORT(CMA_NEXT)), nullptr);

  crc->flData |= CFA_INVISIBLE;
  // The flag was changed directly in the program's column structure; this message makes the
  // container read it again.
  WinSendMsg(cnr_, CM_INVALIDATEDETAILFIELDINFO, nullptr, nullptr);
  EXPECT_TRUE(left->isColumnHidden(1));
  EXPECT_FALSE(left->isColumnHidden(2));
  crc->flData &= ~CFA_INVISIBLE;
  WinSendMsg(cnr_, CM_INVALIDATEDETAILFIELDINFO, nullptr, nullptr);
  EXPECT_FALSE(left->isColumnHidden(1));
}

TEST_F(ContainerTest, IconColumnDrawsThePointerAtTheIconSize) {
  const std::string png = testing::TempDir() + "ctl_cnr_icon.png";
  // Removes the picture on leaving the test, also when an ASSERT returns early.
  const struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { std::remove(path.c_str()); }
  } removed{png};
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString(png)));
  ASSERT_TRUE(WinRegisterPointer(7302, png.c_str()));
  const HPOINTER red = WinLoadPointer(HWND_DESKTOP, 0, 7302);
  ASSERT_NE(red, 0u);
  add({"marked", "plain"});
  // The container takes the handle from the record when it draws. The other record gets no icon
  // and serves as the comparison.
  find("marked")->icon = red;
  ASSERT_EQ(columns().size(), 4u);
  CNRINFO ci{};
  // Smaller than the 32 by 32 picture, so the icon has to be scaled to 12 by 12.
  ci.slBitmapOrIcon = SIZEL{12, 12};
  WinSendMsg(cnr_, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_SLBITMAPORICON));
  // Lets layout and pending changes finish before sizes are read and the picture is taken.
  pm::run_until_idle();
  QTableView* left = view("kelmo_cnr_left");
  ASSERT_NE(left, nullptr);
  EXPECT_GE(left->columnWidth(0), 12);
  EXPECT_GE(left->verticalHeader()->defaultSectionSize(), 12);
  const QImage shot = left->viewport()->grab().toImage();
  const QRect marked = left->visualRect(left->model()->index(0, 0));
  const QRect plain = left->visualRect(left->model()->index(1, 0));
  // The centre of the cell lies inside the icon and away from edges where scaling could mix
  // colours.
  EXPECT_EQ(shot.pixelColor(marked.center()), QColor(Qt::red));
  EXPECT_NE(shot.pixelColor(plain.center()), QColor(Qt::red));
  WinDestroyPointer(red);
}

TEST_F(ContainerTest, RemoveWithFreeTakesTheListedRecordsOrNone) {
  add({"a", "b", "c", "d"});
  PRECORDCORE two[] = {&find("b")->core, &find("d")->core};
  // The parameter pairs the number of records with the flags. The result is the number of records
  // left, here 2 of 4.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_REMOVERECORD, MPFROMP(two), MPFROM2SHORT(2, CMA_FREE | CMA_INVALIDATE))),
            2u);
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "c"}));

  // One record that is not inserted spoils the request: nothing is removed.
  TRec* loose = alloc(1);
  PRECORDCORE mixed[] = {&find("a")->core, &loose->core};
  EXPECT_EQ(WinSendMsg(cnr_, CM_REMOVERECORD, MPFROMP(mixed), MPFROM2SHORT(2, CMA_FREE)),
            reinterpret_cast<MRESULT>(-1));
  EXPECT_EQ(order().size(), 2u);

  // Without CMA_FREE the record stays the program's to insert again.
  PRECORDCORE keep[] = {&find("c")->core};
  TRec* c = find("c");
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_REMOVERECORD, MPFROMP(keep), MPFROM2SHORT(1, CMA_INVALIDATE))), 1u);
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 1};
  // The link may still hold its value from the earlier chain, and the request is for this one
  // record.
  c->core.preccNextRecord = nullptr;
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_INSERTRECORD, MPFROMP(c), MPFROMP(&ri))), 2u);

  // A null array with count 0 removes every record.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE))), 0u);
  EXPECT_TRUE(order().empty());
  // Never inserted, so emptying the container did not release it; it has to be freed on its own.
  PRECORDCORE lone[] = {&loose->core};
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(cnr_, CM_FREERECORD, MPFROMP(lone), MPFROMLONG(1))));
}

TEST_F(ContainerTest, QueryCnrInfoReportsRecordCountWithinTheGivenSize) {
  add({"a", "b", "c"});
  CNRINFO ci{};
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMLONG(sizeof ci))), sizeof ci);
  EXPECT_EQ(ci.cRecords, 3u);
  EXPECT_GT(ci.slBitmapOrIcon.cx, 0);
  // A short buffer gets only its own bytes.
  unsigned char buf[sizeof(CNRINFO)];
  std::memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_QUERYCNRINFO, MPFROMP(buf), MPFROMLONG(8))), 8u);
  EXPECT_EQ(buf[8], 0xAB);
  EXPECT_EQ(WinSendMsg(cnr_, CM_QUERYCNRINFO, nullptr, MPFROMLONG(sizeof ci)), nullptr);
}

TEST_F(ContainerTest, ClickTogglesSelectionAndRightClickAsksForTheMenu) {
  ASSERT_TRUE(set_sort(by_name));
  add({"a", "b", "c"});
  ASSERT_EQ(columns().size(), 4u);
  pm::run_until_idle();
  QTableView* right = view("kelmo_cnr_right");
  ASSERT_NE(right, nullptr);
  // Row 1 is b after sorting. Column 3 is the name, the one column the right table shows.
  const QPoint b = right->visualRect(right->model()->index(1, 3)).center();
  notes().clear();
  QTest::mouseClick(right->viewport(), Qt::LeftButton, Qt::NoModifier, b);
  EXPECT_EQ(selected(), (std::vector<std::string>{"b"}));
  QTest::mouseClick(right->viewport(), Qt::LeftButton, Qt::NoModifier,
                    right->visualRect(right->model()->index(2, 3)).center());
  EXPECT_EQ(selected(), (std::vector<std::string>{"b", "c"}));
  QTest::mouseClick(right->viewport(), Qt::LeftButton, Qt::NoModifier, b);
  EXPECT_EQ(selected(), (std::vector<std::string>{"c"}));
  // Three clicks, three changes: b on, c on, b off. A toggle must tell of switching off as well as
  // of switching on.
  EXPECT_EQ(count(WM_CONTROL, CN_EMPHASIS), 3);
  // Right of the last column is still the record's line.
  QTest::mouseClick(right->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(right->viewport()->width() - 3, b.y()));
  EXPECT_EQ(selected(), (std::vector<std::string>{"b", "c"}));

  QTest::mouseClick(right->viewport(), Qt::RightButton, Qt::NoModifier, b);
  ASSERT_EQ(count(WM_CONTROL, CN_CONTEXTMENU), 1);
  EXPECT_EQ(notes().back().record, &find("b")->core);
  // The right button does not change the selection.
  EXPECT_EQ(selected(), (std::vector<std::string>{"b", "c"}));
}

// An owner that keeps the record "." out of the selection from inside the
// notification, as the panes do.
MRESULT deselecting_owner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == CN_EMPHASIS) {
    auto* e = static_cast<PNOTIFYRECORDEMPHASIS>(mp2);
    if (e->pRecord->pszText && std::strcmp(e->pRecord->pszText, ".") == 0 &&
        (e->pRecord->flRecordAttr & CRA_SELECTED))
      WinSendMsg(e->hwndCnr, CM_SETRECORDEMPHASIS, MPFROMP(e->pRecord), MPFROM2SHORT(FALSE, CRA_SELECTED));
    return nullptr;
  }
  // Other messages go on to owner_proc, which keeps recording them as it does for the other tests.
  return owner_proc(hwnd, msg, mp1, mp2);
}

TEST_F(ContainerTest, OwnerMayChangeTheSelectionFromInsideTheNotification) {
  // Replaces the owner's procedure before the clicks, since the first one already has to be
  // answered by it.
  WinSubclassWindow(owner_, deselecting_owner);
  ASSERT_TRUE(set_sort(by_name));
  add({".", "a.txt"});
  ASSERT_EQ(columns().size(), 4u);
  pm::run_until_idle();
  QTableView* right = view("kelmo_cnr_right");
  ASSERT_NE(right, nullptr);
  // Clicks both lines. The record "." is selected and at once cleared by the owner, and the
  // container must handle the next click as usual.
  for (int row = 0; row < 2; ++row)
    QTest::mouseClick(right->viewport(), Qt::LeftButton, Qt::NoModifier,
                      right->visualRect(right->model()->index(row, 3)).center());
  EXPECT_EQ(selected(), (std::vector<std::string>{"a.txt"}));
}

// An owner that gives a tip for the record "b" alone.
MRESULT tipping_owner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == CN_QUERYTIP) {
    auto* tip = static_cast<PCNRTIPTEXT>(mp2);
    if (!tip->pRecord || std::strcmp(tip->pRecord->pszText, "b") != 0) return MRFROMLONG(FALSE);
    std::snprintf(tip->pszText, tip->cbText, "why %s differs", tip->pRecord->pszText);
    return MRFROMLONG(TRUE);
  }
  return owner_proc(hwnd, msg, mp1, mp2);
}

// The cursor's moves are told, the title shows the owner's text as it is set,
// and a record's tip is the owner's answer.
TEST_F(ContainerTest, CursorMovesTitleAndTipsOfRecords) {
  WinSubclassWindow(owner_, tipping_owner);
  ASSERT_TRUE(set_sort(by_name));
  add({"a", "b", "c"});
  ASSERT_EQ(columns().size(), 4u);
  pm::run_until_idle();
  cursor_notes().clear();
  // The cursor is separate from the selection. Its moves are kept in a list of their own, cleared
  // just above so that earlier moves do not count.
  WinSendMsg(cnr_, CM_SETRECORDEMPHASIS, MPFROMP(find("c")), MPFROM2SHORT(TRUE, CRA_CURSORED));
  ASSERT_EQ(cursor_notes().size(), 1u);
  EXPECT_EQ(cursor_notes().back(), &find("c")->core);
  WinSendMsg(cnr_, CM_SETRECORDEMPHASIS, MPFROMP(find("c")), MPFROM2SHORT(TRUE, CRA_CURSORED));
  EXPECT_EQ(cursor_notes().size(), 1u) << "the cursor did not move";

  QLabel* title = pm::detail::peer(cnr_)->findChild<QLabel*>(QStringLiteral("kelmo_cnr_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(title->isVisible());
  // An array that can be changed, so the test can alter the text behind the container's back.
  char text[40] = "3 files\nc: only here";
  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.flWindowAttr = CV_DETAIL | CA_CONTAINERTITLE;
  ci.pszCnrTitle = text;
  ASSERT_TRUE(WinSendMsg(cnr_, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR | CMA_CNRTITLE)));
  EXPECT_TRUE(title->isVisible());
  EXPECT_EQ(title->text().toStdString(), "3 files\nc: only here");
  // Writing to the buffer must not change the title. The new text appears once CMA_CNRTITLE is
  // sent again.
  std::snprintf(text, sizeof text, "3 files\nb: newer here");
  EXPECT_EQ(title->text().toStdString(), "3 files\nc: only here") << "read only when set";
  ASSERT_TRUE(WinSendMsg(cnr_, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_CNRTITLE)));
  EXPECT_EQ(title->text().toStdString(), "3 files\nb: newer here");

  QTableView* right = view("kelmo_cnr_right");
  ASSERT_NE(right, nullptr);
  // Sends the tooltip event straight to the table, which avoids moving the mouse and waiting for
  // the hover delay.
  auto ask_tip = [&](int row) {
    const QPoint at = right->visualRect(right->model()->index(row, 3)).center();
    QHelpEvent help(QEvent::ToolTip, at, right->viewport()->mapToGlobal(at));
    QApplication::sendEvent(right->viewport(), &help);
  };
  ask_tip(1);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), "why b differs");
  // A record the owner has nothing to say about: the tip goes.
  ask_tip(0);
  // The tip may take a moment to disappear, so the wait is repeated up to 40 times 50 ms, about
  // two seconds, and ends early when it is gone.
  for (int i = 0; i < 40 && QToolTip::isVisible(); ++i) QTest::qWait(50);
  EXPECT_FALSE(QToolTip::isVisible());

  // Dropping CA_CONTAINERTITLE from the attributes hides the title, though its text was not
  // cleared.
  ci.flWindowAttr = CV_DETAIL;
  WinSendMsg(cnr_, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
  EXPECT_FALSE(title->isVisible());
}

TEST_F(ContainerTest, HundredThousandRecordsGoInAsOneSortedChain) {
  ASSERT_TRUE(set_sort(by_key));
  constexpr ULONG kCount = 100000;
  TRec* first = alloc(kCount);
  ASSERT_NE(first, nullptr);
  // Static because the records keep pointers into these strings. The size is fixed at the start,
  // so filling them does not move the string objects.
  static std::vector<std::string> names(kCount);
  TRec* r = first;
  for (ULONG i = 0; i < kCount; ++i, r = reinterpret_cast<TRec*>(r->core.preccNextRecord)) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->core.flRecordAttr, 0u);
    // 7919 shares no factor with 100000, so each key from 0 to 99999 occurs once: i = 1 gives
    // 7919, i = 13 gives 2947. The largest product, about 792 million, still fits 32 bits.
    r->key = static_cast<LONG>((i * 7919u) % kCount);  // a permutation
    names[i] = "file" + std::to_string(r->key);
    r->name = names[i].data();
    r->core.pszText = r->name;
  }
  // The columns come before the records, so the insertion also has to measure the texts for the
  // column widths.
  ASSERT_EQ(columns().size(), 4u);
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_FIRST), nullptr, TRUE, CMA_TOP, kCount};
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri))), kCount);
  pm::run_until_idle();
  auto* q = static_cast<TRec*>(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, 0))));
  LONG expect = 0;
  bool ordered = true;
  while (q) {
    // Keys are a permutation, so the sorted walk must meet exactly 0, 1, 2 and so on. One flag is
    // kept in place of a check per record, which would flood the output on failure.
    ordered = ordered && q->key == expect++;
    q = static_cast<TRec*>(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYRECORD, MPFROMP(q), MPFROM2SHORT(CMA_NEXT, 0))));
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(expect, static_cast<LONG>(kCount));
  // Searching by text still works when the order follows the key and not the name.
  ASSERT_NE(find("file99999"), nullptr);
  // The result is the number of records left; zero reads as a null pointer.
  EXPECT_EQ(WinSendMsg(cnr_, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE)), nullptr);
}

// A chain is measured and its order checked while it is gathered, a few
// hundred records at a time, and a long one in parts on several cores: the
// widest name (plain, or one only the font can measure) and the one record
// out of order count wherever they lie in it, also in the last, partial part.
TEST_F(ContainerTest, WidestNameAndDisorderCountAnywhereInALongChain) {
  ASSERT_TRUE(set_sort(by_name));
  ASSERT_EQ(columns().size(), 4u);
  QTableView* right = view("kelmo_cnr_right");
  ASSERT_NE(right, nullptr);
  const QFontMetrics fm(right->font());
  // One name is plain ASCII, the other has letters beyond it. The second literal is split after
  // the first escape because the letters b and e would otherwise be read as further hex digits.
  const std::string wides[] = {"f-a-name-much-wider-than-all-the-others-in-this-chain",
                               "f-\xc3\xbc" "ber-\xc3\xa4\xc3\xa4\xc3\xa4-wider-than-the-others-\xe2\x82\xac"};
  // One length below the point where work is divided and one above it, the latter with a remainder
  // that does not fill an even part.
  for (size_t count : {size_t{600}, pm::ctl::kSplitFrom + 601}) {
    std::vector<std::string> names(count);
    for (size_t i = 0; i < count; ++i) names[i] = "f" + std::to_string(1000000 + i);
    // The wide name is tried at the very ends, on both sides of 256 and 512, around the middle and
    // within the first half, where batches or parts may meet.
    for (size_t at : {size_t{0}, size_t{255}, size_t{256}, size_t{511}, size_t{512}, count / 2 - 1, count / 2,
                      count * 3 / 8, count - 1}) {
      // Even positions take the plain name and odd ones the name with other letters, so both kinds
      // fall on batch edges.
      const std::string& wide = wides[at % 2];
      SCOPED_TRACE(std::to_string(count) + " records, wide at " + std::to_string(at));
      std::vector<std::string> chain = names;
      chain[at] = wide;  // also out of order: '-' sorts before the digits
      // Holds pointers into chain, which is not changed again and lives until the records are
      // removed at the end of the round.
      std::vector<const char*> texts;
      for (const std::string& n : chain) texts.push_back(n.c_str());
      ASSERT_EQ(add(texts), static_cast<LONG>(count));
      pm::run_until_idle();
      const int width = fm.horizontalAdvance(QString::fromStdString(wide));
      EXPECT_GE(right->columnWidth(3), width);
      std::vector<std::string> sorted = chain;
      // Comparing std::string goes by bytes just as strcmp does in by_name. The names are all
      // different, so a stable sort is not needed.
      std::sort(sorted.begin(), sorted.end());
      // EXPECT_TRUE on the comparison keeps a failure from printing thousands of names.
      EXPECT_TRUE(order() == sorted);
      EXPECT_EQ(WinSendMsg(cnr_, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE)), nullptr);
      pm::run_until_idle();
      // The column must shrink again once the records are gone; otherwise the width check of the
      // next round would pass without any measuring.
      EXPECT_LT(right->columnWidth(3), width);
    }
  }
}

// A long list is sorted in parts at once, as many as the machine has cores:
// the order is still exactly a plain stable sort's, equal records kept in the
// order they had.
TEST_F(ContainerTest, ResortOfManyRecordsGivesAPlainStableSortsOrder) {
  constexpr ULONG kCount = 70001;
  TRec* first = alloc(kCount);
  ASSERT_NE(first, nullptr);
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<PRECORDCORE> want;
  TRec* r = first;
  for (ULONG i = 0; i < kCount; ++i, r = reinterpret_cast<TRec*>(r->core.preccNextRecord)) {
    r->key = static_cast<LONG>(rng() % 5000);  // some 14 records to a key
    // All names are equal on purpose: the check compares record pointers, which also reveals two
    // records of the same key that changed places.
    r->name = const_cast<PSZ>("same");
    r->core.pszText = r->name;
    want.push_back(&r->core);
  }
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, kCount};
  ASSERT_EQ(LONGFROMMR(WinSendMsg(cnr_, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri))), kCount);
  // Set after the insertion, so that the whole list is sorted at once and not merged as it
  // arrives.
  ASSERT_TRUE(set_sort(by_key));
  // want is still in the order of insertion, the same order the container holds, so both sorts
  // start from the same sequence.
  std::stable_sort(want.begin(), want.end(), [](PRECORDCORE a, PRECORDCORE b) { return by_key(a, b, nullptr) < 0; });
  std::vector<PRECORDCORE> got;
  auto q = static_cast<PRECORDCORE>(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, 0))));
  for (; q; q = static_cast<PRECORDCORE>(PVOIDFROMMR(WinSendMsg(cnr_, CM_QUERYRECORD, MPFROMP(q), MPFROM2SHORT(CMA_NEXT, 0)))))
    got.push_back(q);
  EXPECT_TRUE(got == want);
  EXPECT_EQ(got.size(), want.size());
}

// Whatever the number of parts, and where the parts' runs meet in every way
// (interleaved, one wholly before the other, all equal), the order is a plain
// stable sort's.
TEST(ParallelStableSort, GivesStableSortsOrderForEveryNumberOfParts) {
  struct Item {
    int key;
  };
  // Three times the splitting size plus 7, so that the items do not divide evenly among the parts.
  constexpr size_t kCount = 3 * pm::ctl::kSplitFrom + 7;
  std::mt19937 rng(3);
  std::vector<Item> items(kCount);
  // Compares keys through pointers. Items with the same key still have different addresses, so
  // comparing the pointers later shows whether ties kept their order.
  auto less = [](const Item* a, const Item* b) { return a->key < b->key; };
  const struct {
    const char* what;
    std::function<int(size_t)> key;
  } layouts[] = {
      {"random, many ties", [&](size_t) { return static_cast<int>(rng() % 3000); }},
      {"ascending", [](size_t i) { return static_cast<int>(i); }},
      {"descending", [](size_t i) { return -static_cast<int>(i); }},
      {"all equal", [](size_t) { return 7; }},
      {"two values in blocks", [](size_t i) { return static_cast<int>((i / 40000) % 2); }},
  };
  for (const auto& layout : layouts) {
    for (size_t i = 0; i < kCount; ++i) items[i].key = layout.key(i);
    std::vector<const Item*> base;
    for (const Item& item : items) base.push_back(&item);
    // One item below the threshold for splitting, exactly at it, and well above it.
    for (size_t n : {pm::ctl::kSplitFrom - 1, pm::ctl::kSplitFrom, kCount}) {
      std::vector<const Item*> want(base.begin(), base.begin() + static_cast<long>(n));
      std::stable_sort(want.begin(), want.end(), less);
      // Includes 1, where nothing is divided, and odd numbers of parts, which leave a run without
      // a partner when runs are merged in pairs.
      for (unsigned parts : {1u, 2u, 3u, 5u, 8u, 13u}) {
        SCOPED_TRACE(std::string(layout.what) + ", " + std::to_string(n) + " items, " + std::to_string(parts) +
                     " parts");
        // Copied afresh for each number of parts, since the sort works in place and would
        // otherwise get input that is already sorted.
        std::vector<const Item*> got(base.begin(), base.begin() + static_cast<long>(n));
        pm::ctl::parallel_stable_sort(got.data(), got.size(), less, parts);
        EXPECT_TRUE(got == want);
      }
    }
  }
}

// A pane: a frame with the accelerator table 402 whose container is its client.
PFNWP g_frameProc = nullptr;
// Records the messages the test is interested in, then hands every message to the original frame
// procedure, whose result counts. g_frameProc must be set before a window of this class is
// created.
MRESULT pane_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND || msg == WM_CHAR || msg == WM_CONTROL) owner_proc(hwnd, msg, mp1, mp2);
  return g_frameProc(hwnd, msg, mp1, mp2);
}

TEST_F(ContainerTest, ShiftF10BecomesTheFramesCommandAndTabReachesTheFrame) {
  // Shift and F10 together give command 412. The table gets its number 402 at registration, and
  // the frame refers to it by that number.
  static const ACCEL accel[] = {{AF_VIRTUALKEY | AF_SHIFT, VK_F10, 412}};
  ASSERT_TRUE(WinRegisterAccelTable(402, accel, 1));
  CLASSINFO ci{};
  ASSERT_TRUE(WinQueryClassInfo(hab_, WC_FRAME, &ci));
  g_frameProc = ci.pfnWindowProc;
  // A private class built on the frame's: it keeps the style and the window data size, because the
  // original procedure goes on working with that data.
  ASSERT_TRUE(WinRegisterClass(hab_, "CtlTestPane", pane_proc, ci.flClassStyle & ~CS_PUBLIC, ci.cbWindowData));
  // Names size, style flags, module and resource number. FCF_ACCELTABLE together with 402 attaches
  // the accelerator table to the frame.
  FRAMECDATA fcd{sizeof(FRAMECDATA), FCF_SIZEBORDER | FCF_NOBYTEALIGN | FCF_ACCELTABLE, 0, 402};
  HWND pane = WinCreateWindow(owner_, "CtlTestPane", "pane", WS_VISIBLE, 0, 0, 200, 200, owner_, HWND_TOP, 405, &fcd,
                              nullptr);
  ASSERT_NE(pane, 0u);
  // Created with no size of its own. FID_CLIENT makes it the frame's client, which the frame lays
  // out.
  HWND cnr = WinCreateWindow(pane, WC_CONTAINER, nullptr, CCS_MULTIPLESEL | CCS_READONLY | WS_VISIBLE, 0, 0, 0, 0, pane,
                             HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
  ASSERT_NE(cnr, 0u);
  pm::run_until_idle();
  WinSetFocus(HWND_DESKTOP, cnr);
  pm::run_until_idle();
  // The keys below are sent with window 0 and so depend on the focus being on the container.
  ASSERT_EQ(pm::focus_window(), cnr);
  notes().clear();

  pm::press_key(0, Qt::Key_F10, Qt::ShiftModifier);
  pm::run_until_idle();
  // The command must come once and be marked as coming from an accelerator, not from a menu or a
  // button.
  ASSERT_EQ(count(WM_COMMAND, CMDSRC_ACCELERATOR), 1);
  for (const Note& n : notes()) {
    if (n.msg == WM_COMMAND) {
      EXPECT_EQ(n.id, 412);
    }
  }

  pm::press_key(0, Qt::Key_Tab);
  pm::run_until_idle();
  bool tab = false;
  // The container does not use Tab itself; it passes the key up to the frame and keeps the focus.
  for (const Note& n : notes()) tab = tab || (n.msg == WM_CHAR && n.vk == VK_TAB);
  EXPECT_TRUE(tab);
  EXPECT_EQ(pm::focus_window(), cnr);

  // The Menu key asks the owner for the popup menu.
  pm::press_key(0, Qt::Key_Menu);
  pm::run_until_idle();
  // The notes have not been cleared since before Shift+F10, so a count of 1 also shows that the
  // accelerator did not ask for a popup menu as well.
  EXPECT_EQ(count(WM_CONTROL, CN_CONTEXTMENU), 1);
  WinDestroyWindow(pane);
}

}  // namespace

/*
 * Draws the window of one help instance: a heading over a stack that holds either a panel's text
 * or a list. Requests to show a page go through push(), which records the page in the history and
 * renders the last one, and back() drops that page and renders the one before. A followed link or
 * activated list entry isn't shown directly but handed to the callback given at construction,
 * which decides what to show. The links and list rows on screen are mirrored in vectors of panel
 * numbers that each render rebuilds. The library is only pointed to, so it must stay alive while
 * it is set here.
 */
#include "helpviewer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace help {
namespace {

// Parsed once, on first use, then kept for the whole run, so render_panel() may hold a pointer to
// it. The text is parsed under 65534 and the copy gets the number that show_panel() and
// render_panel() test for.
const Panel& using_help_panel() {
  static const Panel panel = [] {
    Library lib = parse_library(
        ".panel 65534 Using help\n"
        "This window shows help panels. Underlined words are links: click one, or press Tab until it is "
        "marked and then Enter, to open the panel it names.\n"
        "\n"
        "Back returns to the panel shown before. Index lists every topic of the help library in "
        "alphabetical order; Contents lists the panels in the order of the library. Open an entry "
        "with a double click or with Enter.\n"
        "\n"
        "Escape or the window's close button closes the help window; the next help request opens it "
        "again. F1 inside the help window shows this panel.\n");
    Panel p = lib.panels.front();
    p.number = kUsingHelpPanel;
    return p;
  }();
  return panel;
}

QString from_text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

Viewer::Viewer(const Library* library, std::function<bool(unsigned)> show_link)
    : QWidget(nullptr), lib_(library), showLink_(std::move(show_link)) {
  // Without this, closing the help window as the last one visible could end the whole application.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(520, 440);

  auto* buttons = new QHBoxLayout;
  backButton_ = new QPushButton(tr("&Back"), this);
  indexButton_ = new QPushButton(tr("&Index"), this);
  contentsButton_ = new QPushButton(tr("&Contents"), this);
  buttons->addWidget(backButton_);
  buttons->addWidget(indexButton_);
  buttons->addWidget(contentsButton_);
  buttons->addStretch(1);

  heading_ = new QLabel(this);
  QFont headingFont = heading_->font();
  headingFont.setBold(true);
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
  heading_->setFont(headingFont);
  heading_->setWordWrap(true);

  text_ = new QTextBrowser(this);
  // The browser must not load "panel:12" as a document itself; it still emits anchorClicked, which
  // is handled below.
  text_->setOpenLinks(false);
  text_->setOpenExternalLinks(false);
  list_ = new QListWidget(this);
  stack_ = new QStackedWidget(this);
  stack_->addWidget(text_);
  stack_->addWidget(list_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(heading_);
  layout->addWidget(stack_, 1);

  connect(backButton_, &QPushButton::clicked, this, [this] { back(); });
  connect(indexButton_, &QPushButton::clicked, this, [this] { show_index(); });
  connect(contentsButton_, &QPushButton::clicked, this, [this] { show_contents(); });
  // "panel:12" splits into scheme "panel" and path "12"; a link with another scheme or a path that
  // isn't a number is ignored.
  connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    bool ok = false;
    const unsigned panel = url.path().toUInt(&ok);
    if (url.scheme() == QLatin1String("panel") && ok) showLink_(panel);
  });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const int row = list_->row(item);
    if (row >= 0 && static_cast<size_t>(row) < listPanels_.size()) showLink_(listPanels_[static_cast<size_t>(row)]);
  });
  backButton_->setEnabled(false);
}

Viewer::~Viewer() = default;

// The history holds panel numbers of the old library, so it goes too. The window stays blank until
// the next page is shown.
void Viewer::set_library(const Library* library) {
  lib_ = library;
  history_.clear();
  current_ = 0;
  links_.clear();
  listPanels_.clear();
  text_->clear();
  list_->clear();
  heading_->clear();
  backButton_->setEnabled(false);
}

// Rendering the current page again makes the change visible at once, without a new history entry.
void Viewer::set_show_panel_id(bool show) {
  showPanelId_ = show;
  if (!history_.empty()) render(history_.back());
}

// The check comes before push(), so a failed request leaves both the history and the shown page as
// they were. The using-help panel works even with no library set.
bool Viewer::show_panel(unsigned number) {
  if (number != kUsingHelpPanel && (!lib_ || !lib_->find(number))) return false;
  push(Page{Page::kPanel, number});
  return true;
}

void Viewer::show_index() { push(Page{Page::kIndex, 0}); }

void Viewer::show_contents() { push(Page{Page::kContents, 0}); }

// The last history entry is the page on screen, so going back takes at least two. With 12, index,
// 30 the 30 is dropped and the index rendered.
bool Viewer::back() {
  if (history_.size() < 2) return false;
  history_.pop_back();
  render(history_.back());
  return true;
}

// Only the last entry is compared: showing 12, 12, 30, 12 records 12, 30, 12. A repeated page is
// still rendered again.
void Viewer::push(const Page& page) {
  if (history_.empty() || history_.back().kind != page.kind || history_.back().panel != page.panel) {
    history_.push_back(page);
  }
  render(history_.back());
}

void Viewer::render(const Page& page) {
  if (page.kind == Page::kPanel) {
    render_panel(page.panel);
  } else {
    render_list(page.kind == Page::kIndex);
  }
  backButton_->setEnabled(history_.size() > 1);
}

void Viewer::render_panel(unsigned number) {
  const Panel* panel = number == kUsingHelpPanel ? &using_help_panel() : (lib_ ? lib_->find(number) : nullptr);
  current_ = number;
  links_.clear();
  if (!panel) return;
  QString title = from_text(panel->title);
  if (showPanelId_ && number != kUsingHelpPanel) title = QStringLiteral("%1  (%2)").arg(title).arg(number);
  heading_->setText(title);

  QString html;
  for (const Paragraph& para : panel->paragraphs) {
    html += QStringLiteral("<p>");
    for (const Span& span : para.spans) {
      // Escaping keeps characters such as < in the library's text from being read as markup.
      const QString shown = from_text(span.text).toHtmlEscaped();
      // A link to a panel the library lacks is shown as plain text.
      const bool live = span.link != 0 && lib_ && lib_->find(span.link);
      if (live) {
        html += QStringLiteral("<a href=\"panel:%1\">%2</a>").arg(span.link).arg(shown);
        // Only live links are recorded, so the n-th number here belongs to the n-th anchor in the
        // text, which activate_link() relies on.
        links_.push_back(span.link);
      } else {
        html += shown;
      }
    }
    html += QStringLiteral("</p>");
  }
  text_->setHtml(html);
  stack_->setCurrentWidget(text_);
}

void Viewer::render_list(bool index) {
  // 0 tells callers that no panel is shown.
  current_ = 0;
  links_.clear();
  listPanels_.clear();
  list_->clear();
  heading_->setText(index ? tr("Index") : tr("Contents"));
  if (lib_) {
    if (index) {
      for (const auto& [entry, panel] : index_entries(*lib_)) {
        list_->addItem(from_text(entry));
        listPanels_.push_back(panel);
      }
    } else {
      for (const Panel& p : lib_->panels) {
        // An untitled panel is listed by its number, so its row isn't blank.
        list_->addItem(from_text(p.title.empty() ? std::to_string(p.number) : p.title));
        listPanels_.push_back(p.number);
      }
    }
  }
  if (list_->count() > 0) list_->setCurrentRow(0);
  stack_->setCurrentWidget(list_);
}

// Closing the window keeps the history, so visibility has to be tested as well.
bool Viewer::index_shown() const {
  return !history_.empty() && history_.back().kind == Page::kIndex && isVisible();
}

std::vector<std::string> Viewer::list_entries() const {
  std::vector<std::string> out;
  if (stack_->currentWidget() != list_) return out;
  for (int i = 0; i < list_->count(); ++i) out.push_back(list_->item(i)->text().toStdString());
  return out;
}

std::string Viewer::panel_title() const { return heading_->text().toStdString(); }

std::string Viewer::panel_text() const { return text_->toPlainText().toStdString(); }

// Reaching link n takes n + 1 Tabs: for n = 1 the first marks link 0 and the second link 1. True
// means the link existed, not that its panel could be shown.
bool Viewer::activate_link(size_t n) {
  if (stack_->currentWidget() != text_ || n >= links_.size()) return false;
  // Start before the first anchor, then Tab moves the keyboard mark from link
  // to link, and Enter follows the marked one.
  QTextCursor start(text_->document());
  text_->setTextCursor(start);
  for (size_t i = 0; i <= n; ++i) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(text_, &tab);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(text_, &enter);
  return true;
}

bool Viewer::activate_entry(size_t n) {
  if (stack_->currentWidget() != list_ || n >= static_cast<size_t>(list_->count())) return false;
  QListWidgetItem* item = list_->item(static_cast<int>(n));
  // Emitting the signal runs the same handler as a user's activation, so the request goes through
  // the callback too.
  emit list_->itemActivated(item);
  return true;
}

bool Viewer::press_back() {
  if (!backButton_->isEnabled()) return false;
  backButton_->click();
  return true;
}

// Escape only hides the window, and the page and history remain for the next request. F1 calls
// show_panel() directly, since its panel isn't looked up in the library.
void Viewer::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  if (e->key() == Qt::Key_F1) {
    show_panel(kUsingHelpPanel);
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace help

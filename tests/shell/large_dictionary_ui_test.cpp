// A large dictionary freezes nothing. With thousands of terms kept from earlier runs, the app's turns and its
// dashboard read dictionary.json once, never with the main thread waiting for the read, and the dictionary
// section makes only the rows it shows: nothing when a refresh finds the same terms, the rows in view when
// the user scrolls, the new term's rows when one is added.
#include "app_world.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/data_store.h"
#include "dashboard/dictionary_grid_view.h"
#include "dashboard/dictionary_term_button.h"
#include "platform/files.h"

namespace tavik {
namespace {

constexpr size_t kTerms = 3000;

class LargeDictionaryTest : public testing::AppWorld {
 protected:
  void startWithDictionary(size_t terms = kTerms) {
    shell::AppAssemblyOptions options;
    options.extend = [terms](AppDelegateEnvironment&, shell::AssembledApp& assembled) {
      const TavikAccountSession session = assembled.root.sessions->currentSession().value();
      TavikDataStore::DictionaryFile dictionary;
      // Term i was updated at i: the newest, "术语2999", leads the list.
      for (size_t i = 0; i < terms; ++i)
        dictionary.terms.push_back({"术语" + std::to_string(i), i % 2 == 0 ? "manual" : "llm-edit-confirmed",
                                    std::nullopt, 1, 1767225600000, 1767225600000 + static_cast<int64_t>(i)});
      const platform::Path file = TavikDataStore::profileFile(session.userID, kDictionaryFileName);
      TavikDataStore::createParentDirectory(file);
      ASSERT_TRUE(platform::files::atomicReplace(file, dictionary.encode().value()).hasValue());
    };
    start("editor.json", std::move(options));
  }
  TavikDataStore& store() { return *app->root.data; }
  TavikDictionaryGridView& grid() { return *app->delegate->dashboard().dictionaryGrid; }
  QScrollBar& scrollBar() {
    return *qobject_cast<QScrollArea*>(grid().parentWidget()->parentWidget())->verticalScrollBar();
  }
  // The terms of the buttons that exist, top to bottom and left to right.
  std::vector<std::string> shownTerms() {
    std::vector<std::pair<std::pair<int, int>, std::string>> shown;
    for (TavikDictionaryTermButton* button : grid().findChildren<TavikDictionaryTermButton*>()) {
      const QPoint at = button->mapTo(&grid(), QPoint(0, 0));
      shown.push_back({{at.y(), at.x()}, button->dictionaryTerm->term});
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> terms;
    for (auto& [at, term] : shown) terms.push_back(term);
    return terms;
  }
  void settle(double seconds = 0) {
    sim::runFor(seconds);
    QApplication::processEvents();
  }
  std::string field() {
    auto [pid, element] = handles.elements.at("doc");
    return mac.accessibility().fieldValue(pid, element).value_or("");
  }
};

TEST_F(LargeDictionaryTest, TurnsAndTheDashboardReadTheFileOnceAndMakeOnlyTheRowsShown) {
  startWithDictionary();
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  dashboard.window().resize(1280, 800);
  settle(1.0);
  const uint64_t readsAtLaunch = store().dictionaryFileReadCount();
  EXPECT_GE(readsAtLaunch, 1u);

  // Two turns: the timeline's Fn tap starts the first; each sends the dictionary for recognition, to the
  // relay's interpretation and to the text task.
  sim::runFor(1.6);
  mac.keyboard().tap(platform::keycode::function);
  settle(6);
  mac.keyboard().tap(platform::keycode::function);
  sim::runFor(1.5);
  mac.keyboard().tap(platform::keycode::function);
  settle(6);
  EXPECT_GT(field().size(), std::string("abc今天下午三点开会").size()) << "both turns delivered";

  dashboard.selectSection(TavikDashboardSection::dictionary);
  settle();
  std::vector<std::string> shown = shownTerms();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "术语2999") << "most recently updated first";
  EXPECT_LT(grid().rowsShown(), 50u) << "of " << kTerms / 3 << " rows, only those in view and near it";
  EXPECT_EQ(dashboard.dictionaryStatusLabel->text().toStdString(),
            "已加载 3000 个词，最新加入的词会排在最前面。");

  const size_t built = grid().rowsBuilt;
  dashboard.refresh();
  for (TavikDashboardSection section : TavikDashboardSection::allCases()) dashboard.selectSection(section);
  dashboard.selectSection(TavikDashboardSection::dictionary);
  settle();
  EXPECT_EQ(grid().rowsBuilt, built) << "the same terms again make nothing";

  // Scrolled to the end: the last rows are made, the first ones gone.
  scrollBar().setValue(scrollBar().maximum());
  QApplication::processEvents();
  shown = shownTerms();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "术语0");
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "术语2999"), 0);
  EXPECT_LT(grid().rowsShown(), 50u);

  // A term added by hand: saved, shown first, and the file not read again for it.
  dashboard.dictionaryField->setText("飞书文档");
  dashboard.addDictionaryTermPressed();
  settle();
  shown = shownTerms();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "飞书文档");
  EXPECT_LT(grid().rowsShown(), 50u);

  EXPECT_EQ(store().dictionaryFileReadCount(), readsAtLaunch) << "turns and the dashboard read no file again";
  EXPECT_EQ(store().mainThreadDictionaryFileReadCount(), 0u) << "the main thread never waited for a read";
}

// Adding to a dictionary of 10,000 terms: the window never waits for the save (the save aborts the app when
// the main thread waits for it), says at once that the term is on its way, and says how it went once the
// store answers: a new term, one already there (its count and time updated), one that is not valid.
TEST_F(LargeDictionaryTest, AnAddToTenThousandTermsNeverHasTheWindowWaitForTheSave) {
  startWithDictionary(10'000);
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  dashboard.selectSection(TavikDashboardSection::dictionary);
  settle(1.0);
  struct Row {
    const char* typed;
    const char* answer;
  };
  const Row rows[] = {{"飞书文档", "已加入：飞书文档。后续会更贴近你的说法。"},
                      {"术语42", "已加入：术语42。后续会更贴近你的说法。"},
                      {"的", "这个词太短、太常见或格式不适合加入词典。"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    const uint64_t waits = store().queue().mainThreadSyncCount();
    dashboard.dictionaryField->setText(QString::fromUtf8(row.typed));
    dashboard.addDictionaryTermPressed();
    EXPECT_EQ(dashboard.dictionaryStatusLabel->text().toStdString(),
              std::string("正在加入：") + row.typed + "…");
    EXPECT_EQ(store().queue().mainThreadSyncCount(), waits) << "the press waited for the store";
    settle();
    EXPECT_EQ(dashboard.dictionaryStatusLabel->text().toStdString(), row.answer);
  }
  const auto terms = store().publishedDictionaryTerms();
  ASSERT_TRUE(terms);
  ASSERT_EQ(terms->texts.size(), 10'001u);
  auto find = [&](const std::string& text) {
    return std::find_if(terms->terms.begin(), terms->terms.end(),
                        [&](const TavikDictionaryTerm& term) { return term.term == text; });
  };
  EXPECT_NE(find("飞书文档"), terms->terms.end());
  ASSERT_NE(find("术语42"), terms->terms.end());
  EXPECT_EQ(find("术语42")->count, 2) << "updated in place";
}

// A turn's start reads the hot words while an add is still queued behind the store's other work: it takes
// the terms as last published, without waiting on the store's queue, and the next read has the new term.
TEST_F(LargeDictionaryTest, ATurnsReadOfTheTermsDoesNotWaitBehindAQueuedSave) {
  startWithDictionary(10'000);
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  settle(1.0);
  (void)store().recognitionTerms(300);  // what launch and the first turn publish
  settle();
  dashboard.dictionaryField->setText("飞书文档");
  dashboard.addDictionaryTermPressed();  // queued, not run yet
  const uint64_t waits = store().queue().mainThreadSyncCount();
  const std::vector<std::string> hot = store().recognitionTerms(300);
  const auto terms = store().currentDictionaryTerms();  // the text task's read
  EXPECT_EQ(store().queue().mainThreadSyncCount(), waits) << "the read waited on the store's queue";
  EXPECT_EQ(hot.size(), 300u);
  EXPECT_EQ(terms->texts.size(), 10'000u) << "the terms as they were before the queued add";
  settle();
  EXPECT_EQ(store().currentDictionaryTerms()->texts.size(), 10'001u) << "the next read has the new term";
}

}  // namespace
}  // namespace tavik

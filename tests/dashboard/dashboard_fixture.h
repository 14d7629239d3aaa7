// The fixture of the dashboard tests: Qt on the offscreen platform, a fresh simulated Mac (virtual time, a
// temporary home, no screens), the service stand-in behind its network, the shared session
// store (emptied), a data store and cloud client of the test's own, and helpers that put real records into
// the signed-in profile.
#pragma once

// Before any Qt header: the client's headers use a name Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "dashboard/dashboard_window_controller.h"
#include "platform/dispatch.h"
#include "platform/sim/mac.h"
#include "standin/service.h"
#include "support/qt_offscreen.h"
#include "support/sim_mac.h"
#include "support/store_queue.h"

namespace tavik {

class DashboardTest : public testing::SimMacTest {
 protected:
  DashboardTest() {
    mac.network().install(service_);
    setPlainLogPathForTesting(mac.home().path() / "plain.log");
    sessions().clear();
  }
  ~DashboardTest() override {
    controller_.reset();
    sim::runUntilIdle(60);
    sessions().clear();
    setPlainLogPathForTesting({});
  }

  std::shared_ptr<standin::Service> makeService() {
    standin::Service::Options options;
    options.log = [this](const std::string& line) { serviceLog_.push_back(line); };
    return *standin::Service::create(std::move(options));
  }

  static TavikAccountSessionStore& sessions() { return TavikAccountSessionStore::shared(); }

  // An account of the stand-in, signed in on this machine.
  TavikAccountSession signIn(const std::string& email) {
    json::Json account = service_->createAccount(email, "password123");
    TavikAccountSession session{account["id"].get<std::string>(), email, "email",
                                account["token"].get<std::string>(), platform::Clock::nowMs()};
    sessions().save(session);
    return session;
  }

  // `count` turns of the signed-in profile, one every `spacingMs` back from now, newest last in the file. Each
  // has an id of its own across calls: a later line of an id stands for the earlier one.
  void addHistory(size_t count, int64_t spacingMs = 3'600'000) {
    const int64_t now = platform::Clock::nowMs();
    static const std::vector<std::string> texts = {
        "明天上午十点和产品组过一下发布计划，记得把测试报告带上。",
        "把这段话翻译成英文，语气正式一点。",
        "周五之前提交季度总结，重点写用户增长和留存。",
        "好的，我晚上回家再看一下设计稿，有问题随时沟通。",
        "帮我写一封邮件给客户，说明交付时间推迟到下周三。",
    };
    store_->performSync([&] {
      store_->withProfileFile(kHistoryFileName, [&](const platform::Path& file) {
        for (size_t i = 0; i < count; ++i) {
          TavikHistoryEntry entry;
          entry.id = "turn-" + std::to_string(nextTurn_++);
          entry.createdAtMs = now - static_cast<int64_t>(count - 1 - i) * spacingMs;
          entry.finalText = texts[i % texts.size()];
          entry.rawText = entry.finalText;
          entry.appName = "备忘录";
          entry.mode = "dictation";
          entry.status = "pasted";
          entry.recordingMs = 4'000 + static_cast<int64_t>(i % 7) * 900;
          entry.totalMs = entry.recordingMs + 800;
          entry.stopToPasteMs = 700;
          entry.finalChars = static_cast<int64_t>(text::graphemeCount(entry.finalText));
          store_->appendHistoryLine(entry, file);
        }
      });
    });
  }

  void addDictionary(size_t count) {
    static const std::vector<std::string> names = {
        "Tavik",    "产品周会", "张雨桐",     "Kubernetes", "灰度发布",   "北极星指标", "李明远", "飞轮效应",
        "Figma",    "留存率",   "周报模板",   "王思琪",     "PostgreSQL", "增长飞轮",   "陈建国", "Notion",
        "用户画像", "飞书文档", "赵一鸣",     "Grafana",    "需求评审",   "刘晓彤",     "Swift",  "埋点方案",
        "转化漏斗", "孙浩然",   "TestFlight", "迭代计划",   "黄可欣",     "Redis",      "复盘会", "周雅婷",
        "Slack",    "发布窗口", "吴子涵",     "Xcode",      "冷启动",     "郑晨曦",     "Jira",   "客户成功"};
    std::vector<TavikDictionaryTerm> terms;
    const int64_t now = platform::Clock::nowMs();
    for (size_t i = 0; i < count; ++i) {
      const std::string& term = names[i % names.size()];
      terms.push_back(
          {term, i % 3 == 0 ? "manual" : "llm-edit-confirmed",
           i % 2 == 0 ? std::optional<std::string>("大模型诊断：用户多次把它改回这个写法") : std::nullopt,
           static_cast<int64_t>(1 + i % 4), now - static_cast<int64_t>(i) * 60'000,
           now - static_cast<int64_t>(i) * 60'000});
    }
    testing::writeDictionary(*store_, terms);
  }

  void makeController(DashboardCollaborators collaborators = {}) {
    collaborators.sessions = &sessions();
    collaborators.dataStore = store_.get();
    collaborators.cloudClient = client_.get();
    if (!collaborators.beep) collaborators.beep = [this] { ++beeps_; };
    if (!collaborators.shortcutKeyboard)
      collaborators.shortcutKeyboard = ShortcutCaptureKeyboard::platformKeyboard();
    if (!collaborators.microphoneSelectionLabel) {
      collaborators.microphoneSelectionLabel = [] { return std::string("推荐 · MacBook Pro 麦克风"); };
    }
    controller_ = std::make_unique<TavikDashboardWindowController>(std::move(collaborators));
  }

  // The window at `width` × `height`, shown and laid out, saved as <name>.png.
  void render(const std::string& name, int width = 1280, int height = 800) {
    QWidget& window = controller_->window();
    window.resize(width, height);
    window.show();
    QCoreApplication::processEvents();
    window.layout()->activate();
    QCoreApplication::processEvents();
    EXPECT_FALSE(testing::saveOffscreenPng(window, name).empty());
  }

  QApplication& app_ = testing::qtApplication();
  std::vector<std::string> serviceLog_;
  std::shared_ptr<standin::Service> service_ = makeService();
  std::shared_ptr<TavikCloudClient> client_ =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  std::shared_ptr<TavikDataStore> store_ = TavikDataStore::make(client_, sessions());
  int beeps_ = 0;
  size_t nextTurn_ = 0;
  std::unique_ptr<TavikDashboardWindowController> controller_;
};

}  // namespace tavik

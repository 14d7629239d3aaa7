// The account section against the service stand-in through the simulated network: e-mail sign-up with a
// mailed code, sign-in, the service's refusals, the local checks, sign-out and the links it opens.
#include "dashboard/dashboard_fixture.h"

#include "cloud/fake_service.h"

#include <gmock/gmock.h>

#include <QPushButton>

namespace tavik {
namespace {

class AccountSectionTest : public DashboardTest {
 protected:
  void SetUp() override { makeController(); }

  std::string status() { return controller_->accountStatusLabel->text().toStdString(); }
  // The identifier of the form's action button ("signin", "signup"), or "" for another card.
  std::string formMode() {
    if (controller_->accountCard == nullptr) return "";
    for (auto* button : controller_->accountCard->findChildren<QPushButton*>()) {
      const std::string name = button->objectName().toStdString();
      if (name == "signin" || name == "signup") return name;
    }
    return "";
  }
  bool showsSignedInCard() {
    if (controller_->accountCard == nullptr) return false;
    for (auto* label : controller_->accountCard->findChildren<QLabel*>()) {
      if (label->text() == QStringLiteral("已登录")) return true;
    }
    return false;
  }
  void fill(const std::string& email, const std::string& password, const std::string& code = "") {
    controller_->accountEmailField->setText(QString::fromStdString(email));
    controller_->accountPasswordField->setText(QString::fromStdString(password));
    controller_->accountCodeField->setText(QString::fromStdString(code));
  }
};

TEST_F(AccountSectionTest, SignUpWithAMailedCodeThenSignOutAndInAgain) {
  controller_->showEmailSignupAccount();
  EXPECT_EQ(formMode(), "signup");
  fill("", "");
  controller_->sendAccountVerificationCode();
  EXPECT_EQ(status(), "先填写要注册的邮箱。");
  EXPECT_TRUE(mac.network().exchanges("/api/auth/email/code").empty());

  fill("  new.user@tavik.invalid ", "correct horse");
  controller_->sendAccountVerificationCode();
  EXPECT_EQ(status(), "正在发送验证码...");
  sim::runUntilIdle(30);
  EXPECT_EQ(status(), "验证码已发送，10 分钟内有效。");
  const std::optional<std::string> code = service_->lastCode("new.user@tavik.invalid");
  ASSERT_TRUE(code);

  controller_->accountCodeField->setText("12345");
  controller_->accountActionPressed(std::string("signup"));
  EXPECT_EQ(status(), "注册需要先发送并填写 6 位邮箱验证码。");
  controller_->accountCodeField->setText(QString::fromStdString(" " + *code + " "));
  controller_->accountActionPressed(std::string("signup"));
  EXPECT_EQ(status(), "正在注册...");
  sim::runUntilIdle(30);
  const std::optional<TavikAccountSession> session = sessions().currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "new.user@tavik.invalid");
  EXPECT_TRUE(showsSignedInCard());
  EXPECT_EQ(status(), "已登录 new.user@tavik.invalid。你的词典、历史和反馈会按这个账号独立保存。");
  EXPECT_EQ(controller_->accountViewMode, TavikAccountViewMode::entry);

  controller_->logoutAccountPressed();
  EXPECT_FALSE(sessions().currentSession());
  EXPECT_NE(dynamic_cast<TavikWelcomeBackgroundView*>(controller_->accountCard), nullptr)
      << "the welcome card, not the last form";
  EXPECT_EQ(controller_->accountEmailField->text().toStdString(), "  new.user@tavik.invalid ")
      << "fields keep text";

  controller_->showEmailLoginAccount();
  EXPECT_EQ(formMode(), "signin");
  EXPECT_EQ(status(), "");
  controller_->accountActionPressed(std::nullopt);  // a button without identifier signs in
  sim::runUntilIdle(30);
  ASSERT_TRUE(sessions().currentSession());
  EXPECT_EQ(sessions().currentSession()->userID, session->userID);
  EXPECT_TRUE(showsSignedInCard());
}

TEST_F(AccountSectionTest, TheServicesRefusalsAreShownAndChangeNothing) {
  service_->createAccount("known@tavik.invalid", "password123");
  controller_->showEmailLoginAccount();
  fill("known@tavik.invalid", "wrong password");
  controller_->accountActionPressed(std::string("signin"));
  sim::runUntilIdle(30);
  EXPECT_EQ(status(), "账号服务暂时不可用：邮箱或密码错误。");
  EXPECT_FALSE(sessions().currentSession());
  EXPECT_EQ(formMode(), "signin");

  controller_->showEmailSignupAccount();
  fill("other@tavik.invalid", "password123", "000000");
  controller_->accountActionPressed(std::string("signup"));
  sim::runUntilIdle(30);
  EXPECT_EQ(status(), "账号服务暂时不可用：验证码错误或已过期。");

  fill("a@", "password123");
  controller_->sendAccountVerificationCode();
  sim::runUntilIdle(30);
  EXPECT_EQ(status(), "请输入有效的邮箱地址。") << "the code request's error alone";

  mac.network().setOffline(true);
  fill("known@tavik.invalid", "password123");
  controller_->accountActionPressed(std::string("signin"));
  sim::runUntilIdle(30);
  EXPECT_EQ(status().rfind("账号服务暂时不可用：", 0), 0u);
  EXPECT_FALSE(sessions().currentSession());

  fill("known@tavik.invalid", "short");
  const size_t requests = mac.network().exchanges().size();
  controller_->accountActionPressed(std::string("signin"));
  EXPECT_EQ(status(), "请填写有效邮箱和至少 8 位密码。");
  EXPECT_EQ(mac.network().exchanges().size(), requests) << "nothing sent";
}

TEST_F(AccountSectionTest, AnAnswerWithoutATokenIsNoSignIn) {
  auto service = std::make_shared<testing::FakeService>();
  mac.network().install(service);
  controller_->showEmailLoginAccount();
  for (std::string token : {"", "   "}) {
    service->replyJSON(
        "/api/auth/email/login", 200,
        R"({"user":{"id":"u1","email":"known@tavik.invalid","provider":"email"},"token":")" + token + "\"}");
    fill("known@tavik.invalid", "password123");
    controller_->accountActionPressed(std::string("signin"));
    sim::runUntilIdle(30);
    EXPECT_EQ(status(), "账号服务暂时不可用：账号服务没有返回登录凭证，请重新登录。") << '"' << token << '"';
    EXPECT_FALSE(sessions().currentSession());
    EXPECT_FALSE(platform::files::exists(TavikAccountSessionStore::sessionFilePath()));
    EXPECT_EQ(formMode(), "signin");
  }
}

TEST_F(AccountSectionTest, SwitchingFormsKeepsTheTypedTextAndEmptiesTheStatus) {
  controller_->showEmailLoginAccount();
  fill("me@tavik.invalid", "password123");
  controller_->accountActionPressed(std::string("signin"));
  EXPECT_EQ(status(), "正在登录...");
  controller_->showAccountEntry();
  EXPECT_EQ(status(), "");
  controller_->showEmailSignupAccount();
  EXPECT_EQ(controller_->accountEmailField->text().toStdString(), "me@tavik.invalid");
  EXPECT_EQ(controller_->accountPasswordField->text().toStdString(), "password123");
  render("dashboard_account_signup_filled");
}

TEST_F(AccountSectionTest, LinksAndTheSignedInActions) {
  controller_->openGoogleSignIn();
  controller_->openTavikWebsite();
  const auto opened = mac.workspace().openedURLs();
  ASSERT_EQ(opened.size(), 2u);
  // The sign-in page carries the one-time state value the callback must bring back.
  EXPECT_THAT(opened[0].url,
              ::testing::MatchesRegex(
                  "https://api\\.tavik\\.invalid/api/auth/google/start\\?desktop=1&state=[0-9a-f]{64}"));
  EXPECT_EQ(opened[1].url, "https://api.tavik.invalid/");

  const TavikAccountSession session = signIn("google.user@tavik.invalid");
  TavikAccountSession google = session;
  google.provider = "GOOGLE";
  sessions().save(google);
  controller_->refresh();
  bool shown = false;
  for (auto* label : controller_->accountCard->findChildren<QLabel*>()) shown |= label->text() == "Google";
  EXPECT_TRUE(shown);
  render("dashboard_account_signed_in_google");

  controller_->showCipherModeGuide();
  ASSERT_TRUE(controller_->cipherDecodePanel);
  TavikCipherDecodePanel* panel = controller_->cipherDecodePanel.get();
  EXPECT_TRUE(panel->isVisible());
  panel->inputView->setPlainText("···· ·");
  panel->close();
  controller_->showCipherModeGuide();
  EXPECT_EQ(controller_->cipherDecodePanel.get(), panel) << "one panel, reused";
  EXPECT_EQ(panel->inputView->toPlainText().toStdString(), "···· ·");
}

}  // namespace
}  // namespace tavik

// The account section of the dashboard: the signed-out welcome card, the e-mail sign-in and sign-up forms,
// the signed-in card and their actions.
#include <QHBoxLayout>
#include <QPointer>

#include "app/dashboard/account_actions.h"
#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/dashboard_palette.h"
#include "platform/workspace.h"

namespace tavik {
namespace {

// The welcome card's capsule buttons: dark and white text when prominent, else white with a hairline.
QPushButton* makeWelcomeButton(const std::string& title, std::function<void()> action, bool prominent) {
  auto* button = new QPushButton(qs(title));
  button->setFixedHeight(46);
  button->setFont(systemFont(14, FontWeight::semibold));
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  const QString border = prominent ? QStringLiteral("none") : QStringLiteral("1px solid rgba(46,46,41,31)");
  button->setStyleSheet(
      QStringLiteral("QPushButton { border-radius: 23px; background: %1; color: %2; border: %3; }")
          .arg(prominent ? QStringLiteral("rgb(20,20,20)") : QStringLiteral("white"))
          .arg(prominent ? QStringLiteral("white") : paletteInkColor().name())
          .arg(border));
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
  return button;
}

QLabel* caption(const std::string& text) {
  return makeLabel(text, 12, FontWeight::semibold, paletteMutedInkColor());
}

void placeField(QVBoxLayout& layout, QLineEdit& field, const std::string& placeholder) {
  field.setPlaceholderText(qs(placeholder));
  field.setFixedHeight(34);
  field.setFont(systemFont(14, FontWeight::regular));
  layout.addWidget(&field);
}

void clearStack(QVBoxLayout& stack, std::initializer_list<QWidget*> keep) {
  for (QWidget* widget : keep) {
    if (widget->parentWidget() != nullptr) widget->setParent(nullptr);
  }
  while (QLayoutItem* item = stack.takeAt(0)) {
    if (item->widget() != nullptr) delete item->widget();
    delete item;
  }
}

}  // namespace

std::string TavikDashboardWindowController::accountStatusText() {
  if (auto session = currentSession()) {
    return "已登录 " + session->email + "。你的词典、历史和反馈会按这个账号独立保存。";
  }
  return "未登录。请先登录或注册，登录后才能使用语音输入。";
}

void TavikDashboardWindowController::setAccountStatus(const std::string& text) {
  accountStatusLabel->setText(qs(text));
}

void TavikDashboardWindowController::renderAccountSection() {
  // Before the window has built the section there is nothing to render into.
  if (accountContentStack == nullptr ||
      (accountContentStack->count() == 0 && sectionViews.count(TavikDashboardSection::account) == 0)) {
    return;
  }
  clearStack(*accountContentStack,
             {accountEmailField, accountPasswordField, accountCodeField, accountStatusLabel});
  accountCard = nullptr;
  const std::optional<TavikAccountSession> session = currentSession();
  if (session) {
    accountViewMode = TavikAccountViewMode::entry;
    mountAccountCard(makeSignedInCard(*session));
  } else if (accountViewMode == TavikAccountViewMode::entry) {
    mountAccountCard(makeWelcomeCard());
  } else {
    mountAccountCard(makeEmailAccountForm(accountViewMode));
  }
}

void TavikDashboardWindowController::mountAccountCard(QWidget* card) {
  card->setMaximumWidth(720);
  accountContentStack->addWidget(card);
  accountCard = card;
  // Where its controls land once laid out (and wherever they go later) is what the HUD panels keep clear of.
  card->installEventFilter(&window());
  for (QWidget* control : card->findChildren<QWidget*>())
    if (isSignInControl(control)) control->installEventFilter(&window());
  signInControlsChanged();
}

QWidget* TavikDashboardWindowController::makeWelcomeCard() {
  auto* background = new TavikWelcomeBackgroundView;
  background->setFixedHeight(500);
  auto* outer = new QVBoxLayout(background);
  outer->setAlignment(Qt::AlignCenter);
  auto* card = new TavikCardView(QColor::fromRgbF(1, 1, 1, 0.97f), 26);
  card->shadowOpacity = 0.075;
  card->shadowRadius = 22;
  card->shadowOffsetY = -12;
  card->setFixedSize(500, 392);
  outer->addWidget(card, 0, Qt::AlignCenter);
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(46, 18, 46, 14);
  stack->setSpacing(12);
  QWidget* brand = makeBrandHeader(58, 34, 12);
  brand->setFixedSize(218, 66);
  stack->addWidget(brand, 0, Qt::AlignHCenter);
  QLabel* welcome = makeLabel("欢迎使用 Tavik", 28, FontWeight::semibold, paletteInkColor());
  welcome->setAlignment(Qt::AlignCenter);
  stack->addWidget(welcome);
  QLabel* tagline = makeLabel("说话，不要打字", 15, FontWeight::medium, paletteMutedInkColor());
  tagline->setAlignment(Qt::AlignCenter);
  stack->addWidget(tagline);
  stack->addWidget(makeWelcomeButton(
      "G  使用 Google 继续", [this] { openGoogleSignIn(); }, true));
  stack->addWidget(makeWelcomeButton(
      "使用邮箱登录", [this] { showEmailLoginAccount(); }, false));
  stack->addWidget(makeWelcomeButton(
      "注册新账号", [this] { showEmailSignupAccount(); }, false));
  QLabel* terms =
      makeLabel("登录即表示你同意服务条款和隐私政策", 11, FontWeight::regular, paletteMutedInkColor());
  terms->setAlignment(Qt::AlignCenter);
  stack->addWidget(terms);
  return background;
}

QWidget* TavikDashboardWindowController::makeEmailAccountForm(TavikAccountViewMode mode) {
  const bool signUp = mode == TavikAccountViewMode::emailSignup;
  auto* card = new TavikCardView(paletteCardColor(), 18);
  card->setFixedHeight(signUp ? 330 : 250);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(22, 20, 22, 16);
  layout->setSpacing(0);
  layout->addWidget(makeLabel(signUp ? "邮箱注册" : "邮箱登录", 18, FontWeight::semibold, paletteInkColor()));
  layout->addSpacing(18);
  layout->addWidget(caption("邮箱"));
  layout->addSpacing(7);
  placeField(*layout, *accountEmailField, "name@example.com");
  layout->addSpacing(14);
  layout->addWidget(caption("密码"));
  layout->addSpacing(7);
  placeField(*layout, *accountPasswordField, "至少 8 位");
  if (signUp) {
    layout->addSpacing(14);
    layout->addWidget(caption("验证码"));
    layout->addSpacing(7);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(10);
    accountCodeField->setPlaceholderText(QStringLiteral("6 位验证码"));
    accountCodeField->setFixedSize(260, 34);
    accountCodeField->setFont(systemFont(14, FontWeight::regular));
    codeRow->addWidget(accountCodeField);
    QPushButton* send = makeSecondaryButton("发送验证码", [this] { sendAccountVerificationCode(); });
    send->setFixedWidth(112);
    codeRow->addWidget(send, 0, Qt::AlignVCenter);
    codeRow->addStretch(1);
    layout->addLayout(codeRow);
  }
  layout->addSpacing(18);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  const std::string identifier = signUp ? "signup" : "signin";
  QPushButton* submit = makePrimaryButton(signUp ? "完成注册" : "登录",
                                          [this, identifier] { accountActionPressed(identifier); });
  submit->setObjectName(qs(identifier));
  submit->setFixedWidth(signUp ? 104 : 86);
  buttons->addWidget(submit);
  QPushButton* back = makeSecondaryButton("返回", [this] { showAccountEntry(); });
  back->setFixedWidth(76);
  buttons->addWidget(back);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addSpacing(16);
  layout->addWidget(accountStatusLabel);
  layout->addStretch(1);
  return card;
}

QWidget* TavikDashboardWindowController::makeSignedInCard(const TavikAccountSession& session) {
  auto* card = new TavikCardView(paletteCardColor(), 18);
  card->setFixedHeight(210);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(22, 20, 22, 16);
  layout->setSpacing(0);
  layout->addWidget(makeLabel("已登录", 18, FontWeight::semibold, paletteInkColor()));
  layout->addSpacing(18);
  layout->addWidget(makeInfoRow("个人登录信息", session.email));
  layout->addSpacing(14);
  layout->addWidget(makeInfoRow("注册方式", accountProviderLabel(session.provider)));
  layout->addSpacing(20);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"查看引导", [this] { showOnboardingGuideFromAccount(); }},
      {"解密模式", [this] { showCipherModeGuide(); }},
      {"打开官网", [this] { openTavikWebsite(); }},
      {"退出登录", [this] { logoutAccountPressed(); }},
  };
  for (const auto& [title, action] : actions) {
    QPushButton* button = makeSecondaryButton(title, action);
    button->setFixedWidth(92);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addStretch(1);
  return card;
}

void TavikDashboardWindowController::setAccountViewMode(TavikAccountViewMode mode) {
  accountViewMode = mode;
  setAccountStatus("");
  renderAccountSection();
}

void TavikDashboardWindowController::accountActionPressed(const std::optional<std::string>& identifier) {
  auto checked =
      emailAuthSubmission(identifier, accountEmailField->text().toStdString(),
                          accountPasswordField->text().toStdString(), accountCodeField->text().toStdString());
  if (auto* refusal = std::get_if<std::string>(&checked)) {
    setAccountStatus(*refusal);
    return;
  }
  const EmailAuthSubmission& submission = std::get<EmailAuthSubmission>(checked);
  setAccountStatus(submission.status);
  std::weak_ptr<TavikDashboardWindowController*> weak = self_;
  submitEmailAuth(cloudClient(), sessions(), submission,
                  [weak](platform::Expected<TavikAccountSession> result) {
                    if (auto self = weak.lock()) (*self)->handleEmailAuthResult(std::move(result));
                  });
}

void TavikDashboardWindowController::handleEmailAuthResult(platform::Expected<TavikAccountSession> result) {
  if (!result) {
    setAccountStatus("账号服务暂时不可用：" + result.error().message);
    return;
  }
  // Whatever made it, a session without a token is no sign-in: saving it would show the user signed in.
  if (!isUsableSessionToken(result->token)) {
    setAccountStatus(std::string("账号服务暂时不可用：") + kEmptySessionTokenMessage);
    return;
  }
  sessions().save(*result);
  std::weak_ptr<TavikDashboardWindowController*> weak = self_;
  dataStore().handleSignIn({}, [weak] {
    if (auto self = weak.lock()) (*self)->refresh();
  });
  refresh();
  presentOnboarding(false);
}

void TavikDashboardWindowController::sendAccountVerificationCode() {
  const std::string email = text::trim(accountEmailField->text().toStdString());
  if (email.find('@') == std::string::npos) {
    setAccountStatus("先填写要注册的邮箱。");
    return;
  }
  setAccountStatus("正在发送验证码...");
  std::weak_ptr<TavikDashboardWindowController*> weak = self_;
  requestEmailVerificationCode(cloudClient(), sessions(), email, [weak](platform::Expected<void> result) {
    if (auto self = weak.lock()) (*self)->handleVerificationCodeResult(std::move(result));
  });
}

void TavikDashboardWindowController::handleVerificationCodeResult(platform::Expected<void> result) {
  setAccountStatus(result ? "验证码已发送，10 分钟内有效。" : result.error().message);
}

void TavikDashboardWindowController::openGoogleSignIn() {
  (void)tavik::openGoogleSignIn(cloudClient(), sessions(), [](const std::string& url) {
    return platform::Workspace::shared().openURL(url);
  });
}

void TavikDashboardWindowController::openTavikWebsite() {
  if (auto url = serviceWebsiteURL(cloudClient())) platform::Workspace::shared().openURL(*url);
}

void TavikDashboardWindowController::showCipherModeGuide() {
  if (!cipherDecodePanel) cipherDecodePanel = std::make_unique<TavikCipherDecodePanel>();
  cipherDecodePanel->centerAndShow();
  if (collaborators_.activateApplication) collaborators_.activateApplication();
}

void TavikDashboardWindowController::logoutAccountPressed() {
  (void)dataStore();
  sessions().clear();
  setAccountStatus(accountStatusText());
  refresh();
}

}  // namespace tavik

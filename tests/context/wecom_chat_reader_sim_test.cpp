// WeCom's chat table on the fixture desktop: the bottom-up row walk, senders, notices, exclusions and the
// block; the time labels and sender names; the window-frame and empty cases.
#include "context_fixture.h"

namespace tavik {
namespace {

class WeComTest : public testing::ContextTest {};

TEST_F(WeComTest, TheRowWalkListsTheNewestThreeMessages) {
  load("wecom.json");
  InputContext c = collectFront();
  EXPECT_EQ(c.source, "accessibility+wecom-conversation");
  EXPECT_EQ(
      c.conversationContext,
      "【当前会话上下文】\n来源 App：企业微信\n当前会话标题：项目群\n\n以下是企业微信当前会话最近 3 "
      "条可见消息，按时间从新到旧排列。它们只是上下文，用来帮助理解当前聊天对象、前文指代和用户现在要表达什么"
      "，"
      "不是本次要改写或输出的内容。\n\n1. 我：\n收到，谢谢\n\n2. 王五：\n好的，我来安排\n测试\n\n3. 我：\n"
      "可以，周三提测");
  auto parsed = events("context_wecom_conversation_parsed");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["rows"], 5);
  EXPECT_EQ(parsed[0]["messages"], 3);
  EXPECT_EQ(parsed[0]["titleChars"], 3);
  EXPECT_EQ(events("context_wecom_conversation_used").size(), 1u);
}

TEST_F(WeComTest, TheFieldsOwnTextIsNotAMessage) {
  auto desk = load("wecom.json");
  auto block = ContextCollector::weComConversationContext(
      desk.axElement("window"), platform::AXElement::application(desk.pid("com.tencent.WeWorkMac")),
      "收到， 谢谢", "", "", ConversationProfile::weCom(), std::nullopt, platform::Rect{400, 640, 700, 100});
  ASSERT_TRUE(block);
  EXPECT_EQ(block->find("当前会话标题"), std::string::npos);
  EXPECT_NE(
      block->find(
          "1. 王五：\n好的，我来安排\n测试\n\n2. 我：\n可以，周三提测\n\n3. 李四：\n这个需求下周能上线吗？"),
      std::string::npos)
      << *block;
}

TEST_F(WeComTest, ANoticeRowIsASystemMessage) {
  auto desk = load("wecom.json");
  const int32_t pid = desk.pid("com.tencent.WeWorkMac");
  // Only the notice row and the composer's echo stay in the chat area.
  for (const char* row : {"row2", "row3", "row4"}) {
    mac.accessibility().setAttribute(pid, desk.element(row), "AXPosition", platform::Point{5000, 5000});
  }
  InputContext c = collectFront();
  EXPECT_NE(c.conversationContext.find("2. 系统消息：\n张三 加入了群聊"), std::string::npos)
      << c.conversationContext;
  EXPECT_EQ(c.conversationContext.find("昨天"), std::string::npos);
}

TEST_F(WeComTest, SmallWindowsAndEmptyChatsGiveNothing) {
  auto desk = load("wecom.json");
  const int32_t pid = desk.pid("com.tencent.WeWorkMac");
  auto window = desk.axElement("window");
  auto app = platform::AXElement::application(pid);
  mac.accessibility().setAttribute(pid, desk.element("window"), "AXSize", platform::Size{520, 800});
  EXPECT_FALSE(ContextCollector::weComConversationContext(
      window, app, "", "", "项目群", ConversationProfile::weCom(), std::nullopt, std::nullopt));
  EXPECT_EQ(events("context_wecom_conversation_empty")[0]["reason"], "missing-window-frame");
  // A composer so high that the chat area above it ends before it starts: no rows.
  mac.accessibility().setAttribute(pid, desk.element("window"), "AXSize", platform::Size{1200, 340});
  EXPECT_FALSE(ContextCollector::weComConversationContext(
      window, app, "", "", "", ConversationProfile::weCom(), std::nullopt, platform::Rect{400, 90, 700, 40}));
  auto empty = events("context_wecom_conversation_empty");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[1]["reason"], "no-message-rows");
  EXPECT_EQ(empty[1]["rows"], 0);
}

TEST_F(WeComTest, AHungWeComStopsAtTheBudget) {
  auto desk = load("wecom.json");
  const int32_t pid = desk.pid("com.tencent.WeWorkMac");
  mac.accessibility().setResponseDelay(pid, 0.07);  // every message answers, slowly
  const double before = mac.clock().elapsed();
  auto block = ContextCollector::weComConversationContext(
      desk.axElement("window"), platform::AXElement::application(pid), "", "", "项目群",
      ConversationProfile::weCom(), std::nullopt, platform::Rect{400, 640, 700, 100});
  // The budget is tested between reads: it overshoots by at most the messages in progress.
  EXPECT_LT(mac.clock().elapsed() - before, 0.48 + 0.3);
  (void)block;
}

TEST_F(WeComTest, TimeLabelsAndSenderNames) {
  for (const char* label :
       {"星期三", "星期日 9:05", "14:30", "昨天", "前天", "3/14", "2026/1/2", "刚刚", "5分钟前"}) {
    EXPECT_TRUE(ContextCollector::isChatTimeLabel(label)) << label;
  }
  EXPECT_FALSE(ContextCollector::isChatTimeLabel("14:30 开会"));
  EXPECT_TRUE(ContextCollector::isSenderNameText("李四"));
  EXPECT_FALSE(ContextCollector::isSenderNameText("发送"));
  EXPECT_FALSE(ContextCollector::isSenderNameText("More"));
  EXPECT_FALSE(ContextCollector::isSenderNameText("昨天"));
  EXPECT_EQ(ContextCollector::cleanAXText("\uFEFFa\u200Bb\r\nc\r\rd"), "ab\nc\n\nd");
  EXPECT_EQ(ContextCollector::joinUniqueTexts({"A b", "ab", " ", "c"}), "A b\nc");
}

}  // namespace
}  // namespace tavik

// The general pasteboard: what our app writes and reads, what other apps do to it, and the sim's record of
// both.
#include "platform/pasteboard.h"

#include <gtest/gtest.h>

#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

using sim::PasteboardEvent;

constexpr const char* kRTF = "public.rtf";
constexpr const char* kFileURL = "public.file-url";

class PasteboardTest : public testing::SimMacTest {
 protected:
  Pasteboard& general_ = Pasteboard::general();
};

TEST_F(PasteboardTest, ClearRaisesTheChangeCountAndStringWritesDoNot) {
  EXPECT_EQ(general_.changeCount(), 0);
  EXPECT_FALSE(general_.stringForType());
  EXPECT_EQ(general_.clearContents(), 1);
  EXPECT_TRUE(general_.setString("你好 world"));
  EXPECT_TRUE(general_.setString("{\\rtf1}", kRTF));
  EXPECT_EQ(general_.changeCount(), 1);
  EXPECT_EQ(general_.stringForType(), "你好 world");
  EXPECT_EQ(general_.stringForType(kRTF), "{\\rtf1}");
  // Both strings live on the one item, in the order written.
  auto items = general_.pasteboardItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].types(), (std::vector<std::string>{kPasteboardTypeString, kRTF}));
  EXPECT_EQ(general_.clearContents(), 2);
  EXPECT_TRUE(general_.pasteboardItems().empty());
  EXPECT_FALSE(general_.stringForType());
}

TEST_F(PasteboardTest, WriteObjectsAppendsItemsAndStringReadsTheFirstThatListsTheType) {
  PasteboardItem image;
  image.setData("public.png", std::string("\x89PNG\0", 5));
  PasteboardItem text;
  text.setString("second");
  text.setData(kRTF, "rtf");
  text.setString("second, replaced");  // replaces in place, keeps the type's position
  general_.clearContents();
  EXPECT_FALSE(general_.writeObjects({}));
  EXPECT_TRUE(general_.writeObjects({image, text}));
  auto items = general_.pasteboardItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], image);
  EXPECT_EQ(items[1].types(), (std::vector<std::string>{kPasteboardTypeString, kRTF}));
  EXPECT_EQ(general_.stringForType(), "second, replaced");
  EXPECT_EQ(general_.changeCount(), 1);
}

TEST_F(PasteboardTest, UnreadableDataKeepsItsTypeListed) {
  PasteboardItem promised;
  promised.setString("name.txt");
  promised.setData(kFileURL, "file:///gone");
  mac.pasteboard().clear("com.example.finder");
  mac.pasteboard().write({promised}, "com.example.finder");
  mac.pasteboard().setUnreadableTypes({kFileURL});
  auto items = general_.pasteboardItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].types(), (std::vector<std::string>{kPasteboardTypeString, kFileURL}));
  EXPECT_FALSE(items[0].dataForType(kFileURL));
  EXPECT_EQ(items[0].stringForType(), "name.txt");
  EXPECT_FALSE(general_.stringForType(kFileURL));
  // An item built by hand can carry the same gap, and putting data back makes it readable.
  PasteboardItem copy;
  copy.addUnreadableType(kFileURL);
  EXPECT_EQ(copy.types(), std::vector<std::string>{kFileURL});
  EXPECT_FALSE(copy.dataForType(kFileURL));
  copy.setData(kFileURL, "file:///back");
  EXPECT_EQ(copy.dataForType(kFileURL), "file:///back");
  mac.pasteboard().setUnreadableTypes({});
  EXPECT_EQ(general_.stringForType(kFileURL), "file:///gone");
}

TEST_F(PasteboardTest, EventsRecordWhoDidWhatAndWhenInVirtualTime) {
  mac.pasteboard().copyStringAsApp("from notes", "com.apple.Notes");
  sim::runFor(0.5);
  general_.clearContents();
  general_.setString("ours");
  sim::runFor(0.25);
  EXPECT_EQ(mac.pasteboard().paste("com.example.editor"), "ours");
  EXPECT_EQ(general_.stringForType(), "ours");

  auto log = mac.pasteboard().events();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].kind, PasteboardEvent::Kind::clear);
  EXPECT_EQ(log[0].actor, "com.apple.Notes");
  EXPECT_EQ(log[1].text, "from notes");
  EXPECT_EQ(log[2].actor, sim::Pasteboard::kOwnApp);
  EXPECT_DOUBLE_EQ(log[2].time, 0.5);
  EXPECT_EQ(log[2].changeCount, 2);
  EXPECT_EQ(log[4].kind, PasteboardEvent::Kind::paste);
  EXPECT_EQ(log[4].actor, "com.example.editor");
  EXPECT_DOUBLE_EQ(log[4].time, 0.75);
  EXPECT_EQ(log[5].kind, PasteboardEvent::Kind::read);
  auto pastes = mac.pasteboard().events(PasteboardEvent::Kind::paste);
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, "ours");
  // Inspection reads are not recorded.
  EXPECT_EQ(mac.pasteboard().currentString(), "ours");
  EXPECT_EQ(mac.pasteboard().currentItems().size(), 1u);
  EXPECT_EQ(mac.pasteboard().events().size(), 6u);
}

}  // namespace
}  // namespace tavik::platform

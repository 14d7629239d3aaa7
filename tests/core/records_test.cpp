#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/account_session.h"
#include "core/back_case_request.h"
#include "core/dictionary_term.h"
#include "core/feedback_entry.h"
#include "core/history_entry.h"
#include "core/record_json.h"

namespace tavik {
namespace {

TavikHistoryEntry sampleHistoryEntry() {
  return {"H-1",
          1767225600123,
          "嗯 那个 明天开会",
          "明天开会。",
          "/Users/li/Library/a b.wav",
          "微信",
          "com.tencent.xinWeChat",
          "chat",
          "AXTextArea:1",
          "dictation",
          "voice-cloud",
          "text-cloud",
          "pasted",
          3200,
          850,
          620,
          4400,
          5};
}

TEST(HistoryEntryTest, EncodesSortedCompactWithEscapedSolidus) {
  EXPECT_EQ(
      *encodeRecord(sampleHistoryEntry()),
      "{\"appName\":\"微信\",\"asrProvider\":\"voice-cloud\",\"audioPath\":\"\\/Users\\/li\\/Library\\/a "
      "b.wav\",\"bundleIdentifier\":\"com.tencent.xinWeChat\",\"createdAtMs\":1767225600123,\"finalChars\":5,"
      "\"finalText\":\"明天开会。\",\"id\":\"H-1\",\"inputBoxIdentifier\":\"AXTextArea:1\",\"mode\":"
      "\"dictation\",\"rawText\":\"嗯 那个 明天开会\",\"recordingMs\":3200,\"refineMs\":620,"
      "\"refineProvider\":\"text-cloud\",\"scene\":\"chat\",\"status\":\"pasted\",\"stopToPasteMs\":850,"
      "\"totalMs\":4400}");
}

TEST(HistoryEntryTest, RoundTripsAndLeavesOutAnEmptyAudioPath) {
  TavikHistoryEntry entry = sampleHistoryEntry();
  entry.rawText = "line one\nline two\t\"quoted\"";
  EXPECT_EQ(decodeRecord<TavikHistoryEntry>(*encodeRecord(entry)).valueOr({}), entry);
  EXPECT_EQ(encodeRecord(entry)->find('\n'), std::string::npos);  // one record, one line

  entry.audioPath.reset();
  const std::string line = *encodeRecord(entry);
  EXPECT_EQ(line.find("audioPath"), std::string::npos);
  EXPECT_EQ(decodeRecord<TavikHistoryEntry>(line).valueOr({}), entry);
}

// The fixture history line with one member replaced (or removed when `value` is empty).
std::string historyLineWith(const std::string& key, const std::optional<std::string>& value) {
  json::Json object = sampleHistoryEntry().toJSON();
  if (value) {
    object[key] = *json::parse(*value);
  } else {
    object.erase(key);
  }
  return json::encode(object);
}

TEST(HistoryEntryTest, DecodingIsStrict) {
  struct Row {
    const char* key;
    std::optional<std::string> value;  // none: key removed
    bool decodes;
  } rows[] = {
      {"finalChars", std::nullopt, false},
      {"finalChars", "\"5\"", false},
      {"finalChars", "null", false},
      {"createdAtMs", "1767225600123.5", false},
      {"createdAtMs", "1767225600123.0", true},
      {"createdAtMs", "9223372036854775807", true},
      {"createdAtMs", "9223372036854775808", false},
      {"createdAtMs", "-12", true},
      {"rawText", "7", false},
      {"status", std::nullopt, false},
      {"audioPath", std::nullopt, true},
      {"audioPath", "null", true},
      {"audioPath", "17", false},
      {"unknownKey", "{\"a\":1}", true},
      {"ID", "\"other\"", true},  // keys match case-sensitively: "ID" is no field
  };
  for (const Row& row : rows) {
    auto decoded = decodeRecord<TavikHistoryEntry>(historyLineWith(row.key, row.value));
    EXPECT_EQ(decoded.hasValue(), row.decodes) << row.key << " = " << row.value.value_or("(removed)");
    if (!decoded) {
      EXPECT_EQ(decoded.error().domain, kRecordErrorDomain);
      EXPECT_EQ(decoded.error().code, kRecordBadKey);
      EXPECT_NE(decoded.error().message.find(row.key), std::string::npos);
    }
  }
  EXPECT_EQ(decodeRecord<TavikHistoryEntry>(historyLineWith("audioPath", "null"))->audioPath, std::nullopt);
  // An unknown key is dropped on re-encoding.
  auto withExtra = decodeRecord<TavikHistoryEntry>(historyLineWith("unknownKey", "1"));
  EXPECT_EQ(*encodeRecord(*withExtra), *encodeRecord(sampleHistoryEntry()));

  for (const char* text : {"", "[1]", "\"x\"", "{", "null"}) {
    auto decoded = decodeRecord<TavikHistoryEntry>(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().code, kRecordNotAnObject);
  }
}

TEST(DictionaryTermTest, ReasonIsOptionalCountIsNot) {
  const TavikDictionaryTerm term{"Tavik", "manual", std::nullopt, 2, 100, 200};
  EXPECT_EQ(*encodeRecord(term),
            R"({"count":2,"createdAtMs":100,"source":"manual","term":"Tavik","updatedAtMs":200})");
  EXPECT_EQ(decodeRecord<TavikDictionaryTerm>(*encodeRecord(term)).valueOr({}), term);
  TavikDictionaryTerm withReason = term;
  withReason.reason = "用户确认";
  EXPECT_EQ(
      *encodeRecord(withReason),
      R"({"count":2,"createdAtMs":100,"reason":"用户确认","source":"manual","term":"Tavik","updatedAtMs":200})");
  EXPECT_EQ(decodeRecord<TavikDictionaryTerm>(*encodeRecord(withReason)).valueOr({}), withReason);
  EXPECT_FALSE(decodeRecord<TavikDictionaryTerm>(
      R"({"createdAtMs":100,"source":"manual","term":"T","updatedAtMs":2})"));
}

TEST(FeedbackEntryTest, RoundTripAndNonFiniteConfidence) {
  TavikFeedbackEntry entry{"F-1",   "TURN-1", 5,    "raw", "final", "edited", std::nullopt, "/tmp/s.png",
                           "Notes", "notes",  "旧", "新",  "Tavik", "note",   0.75,         "edit-learned"};
  EXPECT_EQ(
      *encodeRecord(entry),
      R"({"appName":"Notes","confidence":0.75,"createdAtMs":5,"editedText":"edited","finalText":"final",)"
      R"("id":"F-1","learnedTerm":"Tavik","newSegment":"新","oldSegment":"旧","rawText":"raw","scene":"notes",)"
      R"("screenshotPath":"\/tmp\/s.png","status":"edit-learned","strategySuggestion":"note","turnID":"TURN-1"})");
  EXPECT_EQ(decodeRecord<TavikFeedbackEntry>(*encodeRecord(entry)).valueOr({}), entry);

  // A confidence written as an integer still reads as a double.
  json::Json object = entry.toJSON();
  object["confidence"] = 1;
  EXPECT_EQ(decodeRecord<TavikFeedbackEntry>(json::encode(object))->confidence, 1.0);
  object["confidence"] = "high";
  EXPECT_FALSE(decodeRecord<TavikFeedbackEntry>(json::encode(object)));

  for (double bad : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}) {
    entry.confidence = bad;
    auto encoded = encodeRecord(entry);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().code, kRecordNotEncodable);
  }
}

TEST(BackCaseRequestTest, WithoutAudioCarriesNoAudioKeys) {
  TavikBackCaseRequest request;
  request.id = "B-1";
  request.historyID = "H-1";
  request.diagnosticsJSON = R"({"events":[]})";
  const std::string line = *encodeRecord(request);
  const json::Json object = *json::parseObject(line);
  EXPECT_EQ(object["includeAudio"], false);
  EXPECT_EQ(object["audioBytes"], 0);
  for (const char* key : {"audioFilename", "audioMime", "audioBase64"})
    EXPECT_FALSE(object.contains(key)) << key;
  EXPECT_EQ(object.size(), 21u);
  EXPECT_EQ(decodeRecord<TavikBackCaseRequest>(line).valueOr({}), request);

  request.includeAudio = true;
  request.audioFilename = "a.wav";
  request.audioMime = "audio/wav";
  request.audioBytes = 3;
  request.audioBase64 = "AAEC";
  EXPECT_EQ(decodeRecord<TavikBackCaseRequest>(*encodeRecord(request)).valueOr({}), request);

  json::Json wrongType = request.toJSON();
  wrongType["includeAudio"] = 1;  // a number is not a Boolean
  EXPECT_FALSE(decodeRecord<TavikBackCaseRequest>(json::encode(wrongType)));
}

TEST(AccountSessionRecordTest, AllFiveKeysAreRequired) {
  const TavikAccountSession session{"u", "a@b.c", "email", "t", 1};
  EXPECT_EQ(*encodeRecord(session),
            R"({"createdAtMs":1,"email":"a@b.c","provider":"email","token":"t","userID":"u"})");
  for (const char* key : {"userID", "email", "provider", "token", "createdAtMs"}) {
    json::Json object = session.toJSON();
    object.erase(key);
    EXPECT_FALSE(decodeRecord<TavikAccountSession>(json::encode(object))) << key;
  }
}

}  // namespace
}  // namespace tavik

// The registry: first registration wins, lookups by name and by type, and registration
// racing with lookups on other threads.
#include "ContentTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// A type that counts how many of it were made.
class CountedContent : public QXMessageContent {
public:
    // One counter serves the whole process, so a case that counts has to set it to zero first.
    static std::atomic<int> made;
    CountedContent() { ++made; }
    static std::string className() { return "CountedContent"; }
    // The name used when a registration passes none: after the bare
    // registerMessageType<CountedContent>() below, a lookup of "Test:Counted" finds this type.
    static std::optional<std::string> getObjectName() { return "Test:Counted"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<CountedContent>();
    }
};
std::atomic<int> CountedContent::made{0};

TEST(Mapper, FirstRegistrationOfANameWins) {
    // A registry of the case's own keeps its entries out of the shared one, whose exact size the
    // race at the end checks.
    QXMessageMapper mapper(nullptr);
    EXPECT_TRUE(mapper.registerMessageType<QXTextMessage>("QX:TxtMsg"));
    EXPECT_FALSE(mapper.registerMessageType<QXRichContentMessage>("QX:TxtMsg"));
    auto content = mapper.messageContentWithTypeIdentifier("QX:TxtMsg", R"({"content":"a"})");
    // Had the second registration replaced the first, the payload would decode as a
    // QXRichContentMessage and this cast would give null.
    auto text = std::dynamic_pointer_cast<QXTextMessage>(content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, std::optional<std::string>("a"));
    // A type without a name of its own cannot be registered under no name.
    EXPECT_FALSE(mapper.registerMessageType<QXMessageContent>());
    EXPECT_FALSE(mapper.registerMessageType<QXMessageContent>(""));
    // The duplicate and both nameless attempts left nothing behind, not even an entry under the
    // empty name.
    EXPECT_EQ(mapper.messageTypeIdentifierMapping().size(), 1u);
}

TEST(Mapper, UnknownNamesMakeNoContent) {
    QXMessageMapper mapper(nullptr);
    CountedContent::made = 0;
    // An unregistered name gives null before any object is constructed, which the untouched
    // counter shows.
    EXPECT_EQ(mapper.messageContentWithTypeIdentifier("Test:Counted", "{}"), nullptr);
    EXPECT_EQ(CountedContent::made, 0);
    EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("Test:Counted"), std::nullopt);
    EXPECT_EQ(mapper.messageTypeIdentifierForClass(QXContentClass::of<CountedContent>()),
              std::nullopt);
    ASSERT_TRUE(mapper.registerMessageType<CountedContent>());
    // A missing payload still yields an object. The count of exactly 1 also shows that registering
    // makes no instance of its own.
    EXPECT_NE(mapper.messageContentWithTypeIdentifier("Test:Counted", std::nullopt), nullptr);
    EXPECT_EQ(CountedContent::made, 1);
}

TEST(Mapper, NamesATypeByItsClassName) {
    QXMessageMapper mapper(nullptr);
    // Registered under a name other than its own, so the lookup by type must answer with the
    // registry's key, "Alias:B", and not with the type's default name.
    mapper.registerMessageType<QXTextMessage>("Alias:B");
    mapper.registerMessageType<QXVoiceMessage>("QX:VcMsg");
    // A descriptor built elsewhere for the same class name is the same type.
    QXContentClass copy = QXContentClass::of<QXVoiceMessage>();
    EXPECT_EQ(mapper.messageTypeIdentifierForClass(copy), std::optional<std::string>("QX:VcMsg"));
    EXPECT_EQ(mapper.messageTypeIdentifierForClass(QXContentClass::of<QXTextMessage>()),
              std::optional<std::string>("Alias:B"));
    auto type = mapper.messageClassWithTypeIdenfifier("QX:VcMsg");
    ASSERT_TRUE(type);
    EXPECT_EQ(type->className, "QXVoiceMessage");
}

TEST(Mapper, ContentWithClassDecodesEvenWhenNothingIsRead) {
    EXPECT_EQ(QXMessageMapper::messageContentWithClass(nullptr, "{}"), nullptr);
    // The base type reads no field, yet the raw bytes are kept. The explicit length 2 matters:
    // taken as a C string, the literal would end at its leading zero byte.
    auto content = QXMessageMapper::messageContentWithClass(&QXContentClass::of<QXMessageContent>(),
                                                            std::string_view("\x00\x01", 2));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(AsText(content->rawJSONData), std::optional<std::string>(std::string("\x00\x01", 2)));
    EXPECT_EQ(content->encode(), std::nullopt);
}

TEST(Mapper, MappingHandedOutIsACopy) {
    QXMessageMapper mapper(nullptr);
    mapper.registerMessageType<QXTextMessage>();
    auto mapping = mapper.messageTypeIdentifierMapping();
    mapping.clear();
    EXPECT_EQ(mapper.messageTypeIdentifierMapping().size(), 1u);
    QXMessageMapper::Mapping replacement;
    replacement.emplace("X:Y", QXContentClass::of<QXStatusMessage>());
    // Setting a mapping replaces the whole registry and does not merge: "QX:TxtMsg" is gone
    // afterwards and only "X:Y" is found.
    mapper.setMessageTypeIdentifierMapping(replacement);
    EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("QX:TxtMsg"), std::nullopt);
    EXPECT_TRUE(mapper.messageClassWithTypeIdenfifier("X:Y"));
}

TEST(Mapper, SharedRegistryIsOne) {
    EXPECT_EQ(&QXMessageMapper::sharedMapper(), &QXMessageMapper::sharedMapper());
}

// Writers register distinct names and race for one shared name while readers type payloads,
// name types and copy the mapping. Exactly one writer wins the shared name and every
// distinct name ends registered.
TEST(Mapper, RegistrationRacesWithLookups) {
    QXMessageMapper& mapper = QXMessageMapper::sharedMapper();
    // Registered before any thread exists, because readers expect "QX:TxtMsg" to decode from their
    // first round.
    mapper.registerMessageType<QXTextMessage>();
    constexpr int kWriters = 4, kReaders = 4, kNames = 200;
    std::atomic<int> sharedWins{0};
    std::atomic<bool> start{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            // Threads wait here until all are created, so that writers and readers really overlap.
            while (!start)
                std::this_thread::yield();
            for (int i = 0; i < kNames; ++i) {
                std::string name = "T:" + std::to_string(w) + ":" + std::to_string(i);
                EXPECT_TRUE(mapper.registerMessageType<QXInfomationNotificationMessage>(name));
                // Each writer tries the shared name once, at i == 100, halfway through its own
                // names.
                if (i == kNames / 2 && mapper.registerMessageType<QXRichContentMessage>("T:shared"))
                    ++sharedWins;
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&, r] {
            while (!start)
                std::this_thread::yield();
            for (int i = 0; i < kNames; ++i) {
                auto text =
                    mapper.messageContentWithTypeIdentifier("QX:TxtMsg", R"({"content":"x"})");
                EXPECT_NE(std::dynamic_pointer_cast<QXTextMessage>(text), nullptr);
                std::string name = "T:" + std::to_string(r % kWriters) + ":" + std::to_string(i);
                // The writer may not have reached this name yet, so null is accepted; content that
                // is found must already be of the right type.
                if (auto c = mapper.messageContentWithTypeIdentifier(name, R"({"message":"m"})")) {
                    EXPECT_NE(std::dynamic_pointer_cast<QXInfomationNotificationMessage>(c),
                              nullptr);
                }
                // The answer depends on whether "T:shared" is registered yet, so it is ignored;
                // the call is here to race the lookup by type against the writers.
                mapper.messageTypeIdentifierForClass(QXContentClass::of<QXRichContentMessage>());
                if (i % 50 == 0) {
                    EXPECT_GE(mapper.messageTypeIdentifierMapping().size(), 1u);
                }
            }
        });
    start = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(sharedWins, 1);
    // "QX:TxtMsg" and "T:shared" make 2, and 4 writers with 200 names each make 800, so 802. This
    // holds only if the shared registry had no other entries beforehand.
    EXPECT_EQ(mapper.messageTypeIdentifierMapping().size(), 2u + kWriters * kNames);
}

} // namespace

#include "QXUtilities.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

// The first decode builds the decoding table: several threads racing into it must all get
// the right bytes (and the ThreadSanitizer tree must see no race).
TEST(QXUtilitiesThreads, FirstDecodesRaceSafely) {
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (size_t t = 0; t < good.size(); ++t) {
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 50; ++i) {
                const auto data = QXUtilities::dataWithBase64EncodedString("a3V2bw==");
                good[t] += data && std::string(data->begin(), data->end()) == "kuvo";
            }
        });
    }
    // Injected values change while others read them.
    threads.emplace_back([] {
        for (int i = 0; i < 50; ++i) {
            QXUtilities::setApplicationIdentifier(i % 2 ? "kuvo.app" : "kuvo.other");
            QXUtilities::setHomeDirectory("/tmp/kuvo-" + std::to_string(i));
            QXUtilities::setWiFiReachableProbe([i] { return i % 2 == 0; });
        }
    });
    threads.emplace_back([] {
        for (int i = 0; i < 50; ++i) {
            (void)QXUtilities::base64StringFromText("hello");
            (void)QXUtilities::qexonDocumentsDirectory();
            (void)QXUtilities::currentNetWork();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    for (const int count : good) {
        EXPECT_EQ(count, 50);
    }
}

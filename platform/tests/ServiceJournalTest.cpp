#include "ServiceJournal.h"

#include <gtest/gtest.h>
#include <thread>

using platform::ServiceJournal;

// The observer runs without the journal's lock: it may read the journal and record into
// it (a stand-in called from inside another one's observer), and entries from several
// threads are all kept.
TEST(ServiceJournal, ObserverMayUseTheJournalAndEveryThreadIsRecorded) {
    ServiceJournal::reset();
    QStringList seenByObserver;
    ServiceJournal::setObserver([&](const QString& entry) {
        seenByObserver
            << QStringLiteral("%1 after %2").arg(entry).arg(ServiceJournal::entries().size());
        if (entry == "outer")
            ServiceJournal::record("inner");
    });
    ServiceJournal::record("outer");
    EXPECT_EQ(ServiceJournal::entries(), (QStringList{"outer", "inner"}));
    EXPECT_EQ(seenByObserver, (QStringList{"outer after 1", "inner after 2"}));

    ServiceJournal::setObserver(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                ServiceJournal::record(QStringLiteral("%1.%2").arg(t).arg(i));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ServiceJournal::entries().size(), 202);
    ServiceJournal::reset();
    EXPECT_TRUE(ServiceJournal::entries().isEmpty());
}

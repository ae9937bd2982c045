#pragma once

// The in-process place-search service for tests: clients record every request and answer
// what the test scripted, in order per kind, from the event loop (so a client replaced before
// then answers nothing). Without a script a search answers empty: no tips, no geocodes, no
// reverse-geocoding result, no route.

#include "PlaceSearch.h"

#include <QObject>
#include <deque>
#include <memory>
#include <variant>

namespace platform {

class FakePlaceService {
public:
    using Request = std::variant<InputTipsSearchRequest, GeocodeSearchRequest,
                                 ReGeocodeSearchRequest, NavigationSearchRequest>;
    using Answer = std::variant<InputTipsSearchResponse, GeocodeSearchResponse,
                                ReGeocodeSearchResponse, NavigationSearchResponse, QString>;

    FakePlaceService();
    ~FakePlaceService();

    // Makes `PlaceSearch::create` hand out clients of this service until it is destroyed.
    void install();

    void script(InputTipsSearchResponse response) { m_answers[0].push_back(std::move(response)); }
    void script(GeocodeSearchResponse response) { m_answers[1].push_back(std::move(response)); }
    void script(ReGeocodeSearchResponse response) { m_answers[2].push_back(std::move(response)); }
    void script(NavigationSearchResponse response) { m_answers[3].push_back(std::move(response)); }
    // The next search of this kind fails with the text.
    void scriptFailure(SearchKind kind, const QString& error);
    // Every search of the kind answers this when nothing is scripted (a text: it fails).
    void setDefault(SearchKind kind, Answer answer);

    // Answers come this long after their search (0: on the next turn of the event loop).
    void setDelay(int milliseconds) { m_delayMs = milliseconds; }

    const std::vector<Request>& requests() const { return m_requests; }
    std::vector<Request> requestsOf(SearchKind kind) const;
    void clearRequests() { m_requests.clear(); }
    // Clients alive now.
    int liveClients() const { return m_liveClients; }

    std::unique_ptr<PlaceSearch> createClient();

private:
    friend class FakePlaceSearch;
    Answer take(SearchKind kind);

    std::deque<Answer> m_answers[4];
    std::optional<Answer> m_defaults[4];
    std::vector<Request> m_requests;
    int m_liveClients = 0;
    int m_delayMs = 0;
    // Clients may outlive the service (a screen kept by a reply still out when a test ends).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_installed = false;
};

class FakePlaceSearch : public PlaceSearch {
public:
    explicit FakePlaceSearch(FakePlaceService& service);
    ~FakePlaceSearch() override;

    void searchInputTips(const InputTipsSearchRequest& request) override;
    void searchGeocode(const GeocodeSearchRequest& request) override;
    void searchReGeocode(const ReGeocodeSearchRequest& request) override;
    void searchNavigation(const NavigationSearchRequest& request) override;

private:
    template <typename Req> void answerLater(SearchKind kind, const Req& request);
    FakePlaceService& m_service;
    std::weak_ptr<bool> m_serviceAlive;
    QObject m_context;
};

} // namespace platform

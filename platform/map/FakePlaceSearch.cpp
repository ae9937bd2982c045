/*
 * Stands in for the network behind the place search, so a test decides what each search gets. Once
 * installed, the service is the factory's source of clients. A client's search goes into the
 * service's request log, draws one answer from its per-kind queues or defaults, and hands that to
 * the client's delegate when a timer fires. Clients share the service's state by reference, so a
 * search needs the service still alive.
 */
#include "FakePlaceSearch.h"

#include <QTimer>

namespace platform {

FakePlaceService::FakePlaceService() = default;

FakePlaceService::~FakePlaceService() {
    // The factory holds a bare pointer to this service, so it must go with it; a service that was
    // never installed leaves the factory alone.
    if (m_installed)
        PlaceSearch::setFactory({});
}

void FakePlaceService::install() {
    m_installed = true;
    PlaceSearch::setFactory([this] { return createClient(); });
}

void FakePlaceService::scriptFailure(SearchKind kind, const QString& error) {
    m_answers[int(kind)].push_back(error);
}

void FakePlaceService::setDefault(SearchKind kind, Answer answer) {
    // A response of another kind would be read as this kind's: refused.
    if (!std::holds_alternative<QString>(answer) && int(answer.index()) != int(kind))
        return;
    m_defaults[int(kind)] = std::move(answer);
}

std::vector<FakePlaceService::Request> FakePlaceService::requestsOf(SearchKind kind) const {
    std::vector<Request> out;
    // The variant's index serves as the kind, so the alternatives of Request must stay in the
    // order of SearchKind's values.
    for (const Request& request : m_requests)
        if (int(request.index()) == int(kind))
            out.push_back(request);
    return out;
}

std::unique_ptr<PlaceSearch> FakePlaceService::createClient() {
    return std::make_unique<FakePlaceSearch>(*this);
}

// A scripted answer is used up, while a default is copied and stays for later searches; with
// neither, the kind's empty response is given.
FakePlaceService::Answer FakePlaceService::take(SearchKind kind) {
    auto& queue = m_answers[int(kind)];
    if (!queue.empty()) {
        Answer answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }
    if (m_defaults[int(kind)])
        return *m_defaults[int(kind)];
    switch (kind) {
    case SearchKind::InputTips:
        return InputTipsSearchResponse{};
    case SearchKind::Geocode:
        return GeocodeSearchResponse{};
    case SearchKind::ReGeocode:
        return ReGeocodeSearchResponse{};
    case SearchKind::Navigation:
        break;
    }
    return NavigationSearchResponse{};
}

FakePlaceSearch::FakePlaceSearch(FakePlaceService& service)
    : m_service(service), m_serviceAlive(service.m_alive) {
    ++m_service.m_liveClients;
}

FakePlaceSearch::~FakePlaceSearch() {
    // The reference dangles once the service is gone; the expired weak pointer tells so without
    // touching it.
    if (!m_serviceAlive.expired())
        --m_service.m_liveClients;
}

template <typename Req> void FakePlaceSearch::answerLater(SearchKind kind, const Req& request) {
    m_service.m_requests.push_back(request);
    // The answer is taken now, so scripts are used in the order of the searches.
    FakePlaceService::Answer answer = m_service.take(kind);
    // The timer is tied to m_context, a member, so destroying the client drops the pending answer
    // and `this` is valid whenever the callback runs.
    QTimer::singleShot(m_service.m_delayMs, &m_context, [this, kind, request, answer = std::move(answer)] {
        PlaceSearchDelegate* d = delegate();
        if (!d)
            return;
        if (const QString* error = std::get_if<QString>(&answer))
            return d->searchRequestFailed(kind, *error);
        // Only the branch for Req is compiled; std::get would throw on another kind's response,
        // which the typed script overloads and setDefault's check keep out.
        if constexpr (std::is_same_v<Req, InputTipsSearchRequest>)
            d->onInputTipsSearchDone(request, std::get<InputTipsSearchResponse>(answer));
        else if constexpr (std::is_same_v<Req, GeocodeSearchRequest>)
            d->onGeocodeSearchDone(request, std::get<GeocodeSearchResponse>(answer));
        else if constexpr (std::is_same_v<Req, ReGeocodeSearchRequest>)
            d->onReGeocodeSearchDone(request, std::get<ReGeocodeSearchResponse>(answer));
        else
            d->onNavigationSearchDone(request, std::get<NavigationSearchResponse>(answer));
    });
}

void FakePlaceSearch::searchInputTips(const InputTipsSearchRequest& request) {
    answerLater(SearchKind::InputTips, request);
}

void FakePlaceSearch::searchGeocode(const GeocodeSearchRequest& request) {
    answerLater(SearchKind::Geocode, request);
}

void FakePlaceSearch::searchReGeocode(const ReGeocodeSearchRequest& request) {
    answerLater(SearchKind::ReGeocode, request);
}

void FakePlaceSearch::searchNavigation(const NavigationSearchRequest& request) {
    answerLater(SearchKind::Navigation, request);
}

} // namespace platform

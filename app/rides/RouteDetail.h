#pragma once
// One route on a map: its two addresses as text, a marker at each end, and the route between
// them as the place search finds it.

#include "BaseViewController.h"
#include "MapView.h"
#include "PlaceSearch.h"
#include "Records.h"

#include <memory>
#include <vector>

class QLabel;

class RouteDetail : public BaseViewController,
                    public platform::MapViewDelegate,
                    public platform::PlaceSearchDelegate {
    KUVO_SCREEN_NAME(RouteDetail)
public:
    static constexpr int kMapHeight = 378;
    static constexpr int kSearchType = 16;

    void setModel(const KuvoCurrentRoute& model) { model_ = model; }
    const KuvoCurrentRoute& model() const { return model_; }

    void loadView() override;
    void viewDidLoad() override;

    std::unique_ptr<platform::AnnotationView>
    mapViewViewForAnnotation(platform::MapView* map,
                             const std::shared_ptr<platform::Annotation>& annotation) override;
    std::shared_ptr<platform::OverlayRenderer>
    mapViewRendererForOverlay(platform::MapView* map,
                              const std::shared_ptr<platform::Overlay>& overlay) override;
    void onNavigationSearchDone(const platform::NavigationSearchRequest& request,
                                const platform::NavigationSearchResponse& response) override;

    platform::MapView* theMapView = nullptr;
    QWidget* mapBackView = nullptr;
    QLabel* startLocation = nullptr;
    QLabel* endLocation = nullptr;
    const std::vector<std::shared_ptr<platform::Annotation>>& annotations() const {
        return annotations_;
    }
    const std::vector<std::shared_ptr<platform::Overlay>>& routeLines() const { return lines_; }

private:
    KuvoCurrentRoute model_;
    std::vector<std::shared_ptr<platform::Annotation>> annotations_;
    std::vector<std::shared_ptr<platform::Overlay>> lines_;
    // Held for the screen's life, so that its answer reaches the screen.
    std::unique_ptr<platform::PlaceSearch> search_;
};

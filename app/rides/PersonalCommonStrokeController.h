#pragma once

#include "BaseViewController.h"
#include "RideDelegates.h"

// Stands in for the user's common routes until the people screens bring them: it takes the
// settings the publishing screen gives and says that no common route is kept yet.
class PersonalCommonStrokeController : public BaseViewController, public CommenRoutePicker {
    KUVO_SCREEN_NAME(PersonalCommonStrokeController)
public:
    void setType(const QString& type) override { type_ = type; }
    void setFlag(int flag) override { flag_ = flag; }
    void setDelegate(SelectRouteDelegate* delegate) override { delegate_ = delegate; }
    QString type() const { return type_; }
    int flag() const { return flag_; }
    SelectRouteDelegate* delegate() const { return delegate_; }

    void loadView() override;
    void viewDidLoad() override;

private:
    QString type_;
    int flag_ = 0;
    SelectRouteDelegate* delegate_ = nullptr;
};

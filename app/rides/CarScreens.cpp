/*
 * Lets the user pick a car, either from their own cars or from a brand and then a model. One brand
 * request fills both levels: brands go to parentArr_, their models to carInfoDic_ under the
 * brand's id, and a tapped brand copies its models to childArr_ for the second table. The choice
 * leaves as a name and an id through ChangeBrandDelegate, or, when the brand list has no delegate,
 * straight into a receiving screen further down the navigation stack. The car list is itself a
 * delegate of the brand list and passes on what it gets.
 */
#include "CarScreens.h"

#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <QLabel>
#include <QPainter>

using namespace platform;

namespace {

// The brand screen's root has the full window height, so its tables are moved down by the bar's
// height. The car list's root is shorter by that height instead, and its table starts at 0.
constexpr int kCarTop = NavigationBar::kHeight;

const QColor kModelBackground(0, 0, 0, 178);

// A model row: white text on black at 70%, over the brands.
class ModelCell : public TableViewCell {
public:
    // Carries the same reuse identifier as the brand cells, so reusedCell can ask either table for
    // "cell".
    ModelCell() : TableViewCell("cell") {
        textLabel()->setStyleSheet("color: white");
        setShowsSeparator(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kModelBackground);
    }
};

// Takes a waiting cell from the given table and makes a new one if there is none. The model flag
// matters only for a new cell, so the caller has to pass it consistently for a table.
TableViewCell* reusedCell(TableView* table, bool model) {
    if (TableViewCell* cell = table->dequeueReusableCell("cell"))
        return cell;
    if (model)
        return new ModelCell;
    return new TableViewCell("cell");
}

} // namespace

// ---- Brands ---------------------------------------------------------------------------------

void CarBrandViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight);
    setBackgroundColor(root, Qt::white);
    const int height = Window::kHeight - kCarTop;
    brandTable_ = new TableView(root);
    brandTable_->setObjectName("brandTable");
    setTag(brandTable_, kBrandTableTag);
    brandTable_->setGeometry(0, kCarTop, Window::kWidth, height);
    modelTable_ = new TableView(root);
    modelTable_->setObjectName("modelTable");
    setTag(modelTable_, kModelTableTag);
    // Starts 150 beyond the right edge of the window, out of sight, until didSelectRow slides it
    // in.
    modelTable_->setGeometry(Window::kWidth + 150, kCarTop, 150, height);
    // The viewport and the table paint no background, so the brands show through the model rows'
    // translucent black.
    modelTable_->viewport()->setAutoFillBackground(false);
    modelTable_->setStyleSheet("background: transparent");
    // Both tables share this object as data source and delegate; the callbacks tell them apart by
    // comparing the table pointer.
    for (TableView* table : {brandTable_, modelTable_}) {
        table->setDataSource(this);
        table->setTableDelegate(this);
    }
    setView(root);
}

void CarBrandViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "选择车型");
    getAllCarBrand();
}

// The tables' frames start at the top of the screen, under a translucent bar. The screens
// below and those pushed later keep the bar they had: it goes back as it was, which lays the
// screen then on top out again.
void CarBrandViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    translucentBar_.take(this);
}

void CarBrandViewController::viewWillDisappear(bool animated) {
    BaseViewController::viewWillDisappear(animated);
    translucentBar_.giveBack();
}

void CarBrandViewController::showView() {
    BaseViewController::showView();
    getAllCarBrand();
}

// Empties all three collections before asking, so a repeated request, from viewDidLoad or a retry,
// doesn't append the brands a second time.
void CarBrandViewController::getAllCarBrand() {
    carInfoDic_.clear();
    parentArr_.clear();
    childArr_.clear();
    kuvo::Request request;
    request.path = "car_brand/getAll";
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.hintOnFailure = true;
    // A retry goes through showView, so the base class's part runs before the brands are asked for
    // again.
    request.retry = weakly(&CarBrandViewController::showView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        const QVariantList brands = kuvo::field::list(reply.info()).value();
        for (const QVariant& element : brands) {
            const QVariantMap brandDic = kuvo::field::dictionary(element).value();
            if (brandDic.isEmpty())
                continue;
            KuvoCarbrandModel brand;
            brand.ID = brandDic.value("id");
            brand.name = brandDic.value("name");
            brand.parent_id = brandDic.value("parent_id");
            brand.parent_name = brandDic.value("parent_name");
            brand.type = brandDic.value("type");
            parentArr_ << brand;
            // The id as text is the key of carInfoDic_; didSelectRow looks the models up with the
            // same conversion.
            const QString brandId = brand.ID.toString();
            const QVariantList children = kuvo::field::list(brandDic, "child").value();
            for (const QVariant& child : children) {
                const QVariantMap childDic = kuvo::field::dictionary(child).value();
                if (childDic.isEmpty())
                    continue;
                KuvoCarbrandModel model;
                model.setValuesForKeysWithDictionary(childDic);
                model.ID = childDic.value("id");
                // A model is kept only if it names this brand as its parent. Under brand "12", a
                // child with parent_id "12" goes to carInfoDic_["12"], while one with "13" is left
                // out.
                if (model.parent_id.toString() == brandId)
                    carInfoDic_[brandId] << model;
            }
        }
        // The model table needs no reload here: it gets its rows when a brand is tapped.
        brandTable_->reloadData();
    };
    SuperViewController::request(std::move(request));
}

int CarBrandViewController::numberOfRows(TableView* table, int) {
    return table == brandTable_ ? int(parentArr_.size()) : int(childArr_.size());
}

TableViewCell* CarBrandViewController::cellForRow(TableView* table, IndexPath indexPath) {
    TableViewCell* cell = reusedCell(table, table == modelTable_);
    if (table == brandTable_) {
        // QList::value gives a default-constructed brand for a row out of range, so a row drawn
        // after getAllCarBrand has emptied the lists doesn't read past the end.
        cell->textLabel()->setText(parentArr_.value(indexPath.row).name.toString());
        return cell;
    }
    cell->textLabel()->setText(childArr_.value(indexPath.row).name.toString());
    return cell;
}

void CarBrandViewController::didSelectRow(TableView* table, IndexPath indexPath) {
    table->deselectRow(indexPath);
    if (table == brandTable_) {
        if (indexPath.row >= parentArr_.size())
            return;
        const int height = Window::kHeight - kCarTop;
        // Ends flush with the right edge, kModelTableWidth (130) wide. A later brand tap animates
        // to the same rectangle, so a list already in place stays there and just changes its rows.
        Animation::run(modelTable_, "geometry",
                       QRect(Window::kWidth - kModelTableWidth, kCarTop, kModelTableWidth, height),
                       0.7);
        // The brand is remembered because modelChosen puts its name before the model's. A brand
        // without models has no entry in carInfoDic_, which gives an empty list.
        parentM_ = parentArr_.value(indexPath.row);
        childArr_ = carInfoDic_.value(parentM_.ID.toString());
        modelTable_->reloadData();
        return;
    }
    if (indexPath.row < childArr_.size())
        modelChosen(childArr_.value(indexPath.row));
}

// Delivers the choice in one of two ways: to the delegate if there is one, otherwise to a screen
// found by its type in the navigation stack. If neither exists, the screen just closes.
void CarBrandViewController::modelChosen(const KuvoCarbrandModel& model) {
    NavigationController* navigation = navigationController();
    if (!navigation)
        return;
    // The stack stays ours through the pops below, also once this screen has been popped by
    // the one that receives the model.
    auto stack = navigation->shared_from_this();
    auto self = shared_from_this();
    // Brand "X" and model "Y" give "X Y". The id is the model's, not the brand's.
    const QString name = parentM_.name.toString() + ' ' + model.name.toString();
    const QString id = model.ID.toString();
    if (delegate_) {
        delegate_->changeBrand(name, id);
        navigation->pop(true);
        return;
    }
    // Without a delegate the model goes to the nearest screen below that takes it.
    const auto screens = navigation->viewControllers();
    // Goes from the top of the stack down, so the first match is the nearest screen. The list is a
    // copy, which the pops below cannot change.
    for (auto it = screens.rbegin(); it != screens.rend(); ++it) {
        ViewController* screen = it->get();
        if (screen == this)
            continue;
        // With flag 1 only a CarVerificationReceiver will do; a CarModelReceiver on the way is
        // passed over. With another value it is the other way round.
        if (flag == 1) {
            if (auto* receiver = dynamic_cast<CarVerificationReceiver*>(screen)) {
                receiver->setBackFlag(1);
                receiver->setCarBrandId(id);
                navigation->popTo(screen, true);
                return;
            }
        } else if (auto* receiver = dynamic_cast<CarModelReceiver*>(screen)) {
            receiver->setCarM(model);
            receiver->setID(id);
            // The receiver may have no label to offer; the model and id have been handed over by
            // then in either case.
            if (QLabel* label = receiver->carType()) {
                label->setText(name);
                label->setStyleSheet("color: black");
            }
            navigation->popTo(screen, true);
            return;
        }
    }
    // Reached when no screen below takes the model: one step back, with nothing delivered.
    navigation->pop(true);
}

// ---- The user's cars ------------------------------------------------------------------------

void SelectCarViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - kCarTop);
    tableView = new TableView(root);
    tableView->setObjectName("tableView");
    tableView->setGeometry(root->rect());
    tableView->setDataSource(this);
    tableView->setTableDelegate(this);
    setView(root);
}

void SelectCarViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "选择座驾");
    carArray_.clear();
    carGet();
}

void SelectCarViewController::showView() {
    BaseViewController::showView();
    carGet();
}

void SelectCarViewController::carGet() {
    kuvo::Request request;
    request.path = "car/getList";
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.hintOnFailure = true;
    request.retry = weakly(&SelectCarViewController::showView);
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) { showCarArray(reply.info()); };
    SuperViewController::request(std::move(request));
}

// Rebuilds the whole list, so it can run again after a retry. The row for adding a car is appended
// last whatever the reply holds: two cars give three rows, and an empty reply gives that one row.
void SelectCarViewController::showCarArray(const QVariant& info) {
    carArray_.clear();
    const QVariantList cars = kuvo::field::list(info).value();
    for (const QVariant& element : cars) {
        const QVariantMap car = kuvo::field::dictionary(element).value();
        if (car.isEmpty())
            continue;
        KuvoCarModel model;
        model.setValuesForKeysWithDictionary(car);
        carArray_ << model;
    }
    // An ordinary model with only a name, so cellForRow can draw it like a car. didSelectRow knows
    // it by its position, so it has to stay last.
    KuvoCarModel add;
    add.car_brand_name = QStringLiteral("添加新座驾");
    carArray_ << add;
    tableView->reloadData();
}

TableViewCell* SelectCarViewController::cellForRow(TableView* table, IndexPath indexPath) {
    TableViewCell* cell = table->dequeueReusableCell("carCell");
    if (!cell)
        cell = new TableViewCell("carCell");
    cell->textLabel()->setText(carArray_.value(indexPath.row).car_brand_name.toString());
    return cell;
}

void SelectCarViewController::didSelectRow(TableView* table, IndexPath indexPath) {
    table->deselectRow(indexPath);
    if (indexPath.row >= carArray_.size())
        return;
    // With two cars the size is 3 and row 2 is the adding row. Its model has no brand id, so it
    // must not reach the delegate call below.
    if (indexPath.row == carArray_.size() - 1) {
        auto brands = std::make_shared<CarBrandViewController>();
        // The brand chosen there comes back through this screen's changeBrand rather than directly
        // to the outer delegate.
        brands->setDelegate(this);
        navigationController()->push(brands, true);
        return;
    }
    // Keeps this screen, and with it the car referred to below, alive until back() is done, even
    // if the delegate takes the screen off the stack.
    auto self = shared_from_this();
    const KuvoCarModel& car = carArray_[indexPath.row];
    if (delegate_)
        delegate_->changeBrand(car.car_brand_name.toString(), car.car_brand_id.toString());
    back();
}

void SelectCarViewController::changeBrand(const QString& brand, const QString& brandId) {
    // Passed on before the pop, while both screens are still on the stack.
    if (delegate_)
        delegate_->changeBrand(brand, brandId);
    // Closes the brand list; its own pop that follows closes this screen.
    if (auto* navigation = navigationController())
        navigation->pop(true);
}

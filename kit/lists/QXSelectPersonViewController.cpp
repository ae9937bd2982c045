#include "QXSelectPersonViewController.h"

#include "Dialogs.h"
#include "ImageLoader.h"
#include "ImageView.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "Pinyin.h"
#include "QXKitDataCenter.h"
#include "Style.h"

#include <QUrl>
#include <algorithm>

QString QXKitUserInfo::description() const {
    return QStringLiteral("{\n%1\n%2\n%3\n%4\n}").arg(userId, name, quanPin, portraitUri);
}

// --- row

SelectPersonTableViewCell::SelectPersonTableViewCell(const QString& reuseIdentifier)
    : platform::TableViewCell(reuseIdentifier) {
    setSelectionStyle(SelectionStyle::None);
    checkBoxImageView = new QLabel(this);
    checkBoxImageView->setObjectName(QStringLiteral("checkBoxImageView"));
    checkBoxImageView->setGeometry(10, 12, 30, 30);
    checkBoxImageView->setScaledContents(true);
    disableSelectView = new QLabel(this);
    disableSelectView->setObjectName(QStringLiteral("disableSelectView"));
    disableSelectView->setGeometry(10, 12, 30, 30);
    disableSelectView->setScaledContents(true);
    disableSelectView->setPixmap(kitscreens::kitImage(QStringLiteral("disable_select")));
    disableSelectView->hide();
    portraitImageView = new platform::ImageView(this);
    portraitImageView->setGeometry(55, 7, 45, 45);
    static_cast<platform::ImageView*>(portraitImageView)->setCornerRadius(4);
    personNameLabel =
        platform::makeLabel(this, QString(), platform::Fonts::system(16), QColor(37, 37, 37));
    personNameLabel->setObjectName(QStringLiteral("personNameLabel"));
    personNameLabel->setGeometry(120, 10, 180, 40);
    cellDidSelect(false);
}

void SelectPersonTableViewCell::cellDidSelect(bool selected) {
    ticked = selected;
    checkBoxImageView->setPixmap(kitscreens::kitImage(
        selected ? QStringLiteral("checkbox_selected") : QStringLiteral("checkbox_unselected")));
}

void SelectPersonTableViewCell::setPortraitStyle(int style) {
    auto* portrait = static_cast<platform::ImageView*>(portraitImageView);
    if (style == 0)
        portrait->setCornerRadius(4);
    else if (style == 1)
        portrait->setCornerRadius(22.5);
}

// --- picker

QXSelectPersonViewController::QXSelectPersonViewController() = default;
QXSelectPersonViewController::~QXSelectPersonViewController() = default;

void QXSelectPersonViewController::setDiscussionMembersLimit(long long limit) {
    limit_ = std::clamp(limit, 2LL, 500LL);
}

void QXSelectPersonViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    initNavigationItem();
    setNavigationTitle(QStringLiteral("选择联系人"), Qt::white);
    getPersonListFromProvider();
    for (Section& s : personList)
        std::fill(s.marks.begin(), s.marks.end(), 0);
    table_ = new platform::TableView(view());
    table_->setObjectName(QStringLiteral("personTableView"));
    table_->setGeometry(view()->rect());
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    platform::setBackgroundColor(table_->viewport(), Qt::white);
    table_->show();
    kitscreens::onResize(view(), [this] { table_->setGeometry(view()->rect()); });
    table_->reloadData();
}

void QXSelectPersonViewController::initNavigationItem() {
    QPushButton* left = kitscreens::barTextButton(QStringLiteral("取消"), 50);
    left->setObjectName(QStringLiteral("pickerCancel"));
    // The confirm button sits in a holder of its size: the bar shows the holder, the button
    // shows only once someone is ticked.
    auto* holder = new QWidget;
    holder->setFixedSize(65, 35);
    right_ = kitscreens::barTextButton(QStringLiteral("确定"), 65);
    right_->setParent(holder);
    right_->setObjectName(QStringLiteral("pickerConfirm"));
    right_->hide();
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    QXSelectPersonViewController* self = this;
    QObject::connect(left, &QPushButton::clicked, [weak, self] {
        if (weak.lock())
            self->leftBarButtonItemPressed();
    });
    QObject::connect(right_, &QPushButton::clicked, [weak, self] {
        if (weak.lock())
            self->rightBarButtonItemPressed();
    });
    navigationItem().setLeftItem(left);
    navigationItem().setRightItem(holder);
}

void QXSelectPersonViewController::getPersonListFromProvider() {
    const auto friends = QXKitDataCenter::shareData().friendList();
    if (!friends || friends->empty())
        return;
    std::vector<QXKitUserInfo> records;
    const QPixmap placeholder = kitscreens::kitImage(QStringLiteral("default_portrait"));
    for (const auto& one : *friends) {
        if (!one)
            continue;
        const QXUserInfo& f = *one;
        if (!f.hasName() || f.name().empty())
            continue; // friends without a name are left out
        QXKitUserInfo info;
        info.userId = QString::fromStdString(f.userId);
        info.name = QString::fromStdString(f.name());
        info.portraitUri = QString::fromStdString(f.portraitUri);
        info.portaitImage = placeholder;
        info.quanPin = platform::pinyinOf(info.name);
        records.push_back(std::move(info));
    }
    initPersonArray(std::move(records));
}

void QXSelectPersonViewController::initPersonArray(std::vector<QXKitUserInfo> records) {
    personList.clear();
    auto sortSection = [](Section& s) {
        std::stable_sort(s.subArray.begin(), s.subArray.end(),
                         [](const QXKitUserInfo& a, const QXKitUserInfo& b) {
                             return a.quanPin.toUpper() < b.quanPin.toUpper();
                         });
        // The marks are sized to the section: any number of its friends can be ticked.
        s.marks.assign(s.subArray.size(), 0);
    };
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
        Section s;
        s.capital = QString(QChar(letter));
        std::vector<QXKitUserInfo> rest;
        for (auto& r : records) {
            const QChar first = r.quanPin.isEmpty() ? QChar() : r.quanPin.front();
            if (first == QChar(letter) || first == QChar(letter + 32))
                s.subArray.push_back(std::move(r));
            else
                rest.push_back(std::move(r));
        }
        records = std::move(rest);
        sortSection(s);
        personList.push_back(std::move(s));
    }
    if (!records.empty()) {
        Section s;
        s.capital = QStringLiteral("#");
        s.subArray = std::move(records);
        sortSection(s);
        personList.push_back(std::move(s));
    }
    if (table_)
        table_->reloadData();
}

bool QXSelectPersonViewController::isUserExist(const QXKitUserInfo& info) const {
    return std::find(preSelectedUserIds.begin(), preSelectedUserIds.end(), info.userId) !=
           preSelectedUserIds.end();
}

int QXSelectPersonViewController::numberOfRows(platform::TableView*, int section) {
    return section >= 0 && size_t(section) < personList.size()
               ? int(personList[size_t(section)].subArray.size())
               : 0;
}

QString QXSelectPersonViewController::titleForHeaderInSection(platform::TableView*, int section) {
    if (section < 0 || size_t(section) >= personList.size())
        return {};
    const Section& s = personList[size_t(section)];
    return s.subArray.empty() ? QString() : s.capital;
}

QStringList QXSelectPersonViewController::sectionIndexTitles(platform::TableView*) {
    QStringList titles;
    for (const Section& s : personList)
        titles << s.capital;
    return titles;
}

platform::TableViewCell* QXSelectPersonViewController::cellForRow(platform::TableView* table,
                                                                  platform::IndexPath ip) {
    const QString identifier = QStringLiteral("selectPersonCell");
    auto* cell = static_cast<SelectPersonTableViewCell*>(table->dequeueReusableCell(identifier));
    if (!cell) {
        cell = new SelectPersonTableViewCell(identifier);
        cell->setPortraitStyle(int(portaitStyle));
    }
    const Section& s = personList[size_t(ip.section)];
    const QXKitUserInfo& info = s.subArray[size_t(ip.row)];
    cell->setObjectName(QStringLiteral("person:") + info.userId);
    cell->disableSelectView->setVisible(isUserExist(info));
    cell->cellDidSelect(s.marks[size_t(ip.row)] != 0);
    cell->portraitImageView->setPixmap(info.portaitImage);
    if (!info.portraitUri.isEmpty())
        platform::ImageLoader::shared().setImage(cell->portraitImageView, QUrl(info.portraitUri),
                                                 info.portaitImage);
    else
        platform::ImageLoader::shared().cancel(cell->portraitImageView);
    cell->personNameLabel->setText(info.name);
    return cell;
}

int QXSelectPersonViewController::tickedCount() const {
    int n = 0;
    for (const Section& s : personList)
        n += int(std::count_if(s.marks.begin(), s.marks.end(), [](unsigned char m) { return m; }));
    return n;
}

void QXSelectPersonViewController::didSelectRow(platform::TableView* table,
                                                platform::IndexPath ip) {
    if (ip.section < 0 || size_t(ip.section) >= personList.size())
        return;
    Section& s = personList[size_t(ip.section)];
    if (ip.row < 0 || size_t(ip.row) >= s.subArray.size())
        return;
    table->deselectRow(ip);
    if (isUserExist(s.subArray[size_t(ip.row)]))
        return;
    unsigned char& mark = s.marks[size_t(ip.row)];
    mark = mark ? 0 : 1;
    if (auto* cell = static_cast<SelectPersonTableViewCell*>(table->cellForRow(ip)))
        cell->cellDidSelect(mark != 0);
    if (!isMultiSelect && mark) {
        for (Section& other : personList)
            for (size_t i = 0; i < other.marks.size(); ++i)
                if (&other != &s || i != size_t(ip.row))
                    other.marks[i] = 0;
        table->reloadData();
    }
    updateRightButton();
}

void QXSelectPersonViewController::updateRightButton() {
    const int n = tickedCount();
    if (!right_)
        return;
    right_->setVisible(n > 0);
    if (n > 0)
        right_->setText(QStringLiteral("确定[%1]").arg(n));
}

void QXSelectPersonViewController::leftBarButtonItemPressed() {
    dismiss(true);
}

void QXSelectPersonViewController::rightBarButtonItemPressed() {
    selectedPersonList.clear();
    for (const Section& s : personList)
        for (size_t i = 0; i < s.marks.size(); ++i)
            if (s.marks[i]) {
                const QXKitUserInfo& r = s.subArray[i];
                selectedPersonList.emplace_back(r.userId.toStdString(), r.name.toStdString(),
                                                r.portraitUri.toStdString());
            }
    const long long n = (long long)selectedPersonList.size() + (long long)preSelectedUserIds.size();
    if (n > limit_ - 1) {
        platform::AlertView::show(QString(), QStringLiteral("人数已达上线，无法邀请成员加入"),
                                  QString(), {QStringLiteral("确定")});
        return;
    }
    auto keep = sharedFromThis();
    auto chosen = selectedPersonList;
    std::weak_ptr<QXSelectPersonViewControllerDelegate> to = delegate;
    QXSelectPersonViewController* self = this;
    dismiss(true, [to, chosen, self, keep] {
        if (auto d = to.lock())
            d->didSelectedPersons(chosen, self);
    });
}

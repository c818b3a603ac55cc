/*
 * Turns a task trigger into controls and back. An entry number from 0 to 3 picks the page of a
 * stacked widget, and KindOf and EntryOf translate between it and the trigger's kind. Load spreads
 * a trigger over the controls of all pages, ShowEntry changes the page without touching their
 * values, and Trigger builds a new trigger from the page shown. UpdateEnabling derives which
 * controls are usable from the radio buttons and the repeat box. Weekdays and months travel as bit
 * masks, with Sunday and January at bit 0.
 */
#include "mainwindow/TriggerPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace quarvel {

using platform::TTaskTrigger;

// The position in this list is the entry number. KindOf, EntryOf, the order of the stacked pages
// and the limits in ShowEntry all depend on it, so they must change together.
QStringList TTriggerPanel::KindNames() {
    // cron runs at times of day: the event triggers (start, logon, idle, lock) are not offered
    return {QStringLiteral("One time only"), QStringLiteral("Daily"), QStringLiteral("Weekly"),
            QStringLiteral("Monthly")};
}

// Entry 3 covers two kinds, and the flag, which Trigger takes from the weekday radio button, tells
// them apart. Entry 1 and numbers outside the list give Daily.
TTaskTrigger::TKind TTriggerPanel::KindOf(int entry, bool monthlyByWeekday) {
    switch (entry) {
    case 0:
        return TTaskTrigger::TKind::Once;
    case 2:
        return TTaskTrigger::TKind::Weekly;
    case 3:
        return monthlyByWeekday ? TTaskTrigger::TKind::MonthlyDow
                                : TTaskTrigger::TKind::MonthlyDate;
    default:
        return TTaskTrigger::TKind::Daily;
    }
}

// Both monthly kinds give 3 through the default, so the entry alone does not tell them apart; Load
// keeps the difference in the radio buttons.
int TTriggerPanel::EntryOf(TTaskTrigger::TKind kind) {
    switch (kind) {
    case TTaskTrigger::TKind::Once:
        return 0;
    case TTaskTrigger::TKind::Daily:
        return 1;
    case TTaskTrigger::TKind::Weekly:
        return 2;
    default:
        return 3;
    }
}

// Adds the pages in the order of KindNames, since ShowEntry uses the entry number directly as the
// stack's index.
TTriggerPanel::TTriggerPanel(QWidget* parent) : QWidget(parent), FStack(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Select the time and day you want this task to "
                                                "start."),
                                 this));
    // the start time and date above every kind's own controls
    FTimeRow = new QWidget(this);
    auto* timeRow = new QHBoxLayout(FTimeRow);
    timeRow->setContentsMargins(0, 0, 0, 0);
    auto* timeLabel = new QLabel(QStringLiteral("Start &time:"), FTimeRow);
    timeRow->addWidget(timeLabel);
    // Takes the current time with its seconds, which the display format hides; Trigger strips
    // them.
    FTime = new QTimeEdit(QTime::currentTime(), FTimeRow);
    timeLabel->setBuddy(FTime);
    FTime->setObjectName(QStringLiteral("edtStartTime"));
    FTime->setDisplayFormat(QStringLiteral("HH:mm"));
    timeRow->addWidget(FTime);
    timeRow->addStretch(1);
    layout->addWidget(FTimeRow);
    FDateRow = new QWidget(this);
    auto* dateRow = new QHBoxLayout(FDateRow);
    dateRow->setContentsMargins(0, 0, 0, 0);
    auto* dateLabel = new QLabel(QStringLiteral("Start &date:"), FDateRow);
    dateRow->addWidget(dateLabel);
    FDate = new QDateEdit(QDate::currentDate(), FDateRow);
    dateLabel->setBuddy(FDate);
    FDate->setObjectName(QStringLiteral("edtStartDate"));
    FDate->setCalendarPopup(true);
    FDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dateRow->addWidget(FDate);
    dateRow->addStretch(1);
    layout->addWidget(FDateRow);
    layout->addWidget(FStack, 1);

    // once: the time and the date alone
    FStack->addWidget(new QWidget(FStack));

    // daily
    auto* daily = new QWidget(FStack);
    auto* dailyLayout = new QGridLayout(daily);
    dailyLayout->addWidget(new QLabel(QStringLiteral("Perform this task:"), daily), 0, 0, 1, 4);
    FEveryDay = new QRadioButton(QStringLiteral("Every d&ay"), daily);
    FEveryDay->setObjectName(QStringLiteral("rbEveryDay"));
    // The two day choices share the parent widget, so Qt keeps exactly one of them checked;
    // starting with one checked means neither page nor Trigger meets an undecided state.
    FEveryDay->setChecked(true);
    dailyLayout->addWidget(FEveryDay, 1, 0, 1, 4);
    FRepeat = new QCheckBox(QStringLiteral("Repeat task every "), daily);
    FRepeat->setObjectName(QStringLiteral("chkRepeat"));
    FRepeatNumber = new QSpinBox(daily);
    FRepeatNumber->setObjectName(QStringLiteral("edtRepeat"));
    FRepeatNumber->setRange(1, 60);
    FRepeatNumber->setValue(5);
    FRepeatUnit = new QComboBox(daily);
    FRepeatUnit->setObjectName(QStringLiteral("cbbRepeatUnit"));
    FRepeatUnit->addItems({QStringLiteral("minute(s)"), QStringLiteral("hour(s)")});
    dailyLayout->addWidget(FRepeat, 2, 1);
    dailyLayout->addWidget(FRepeatNumber, 2, 2);
    dailyLayout->addWidget(FRepeatUnit, 2, 3);
    FEveryN = new QRadioButton(QStringLiteral("&Every"), daily);
    FEveryN->setObjectName(QStringLiteral("rbEveryNDays"));
    FDays = new QSpinBox(daily);
    FDays->setObjectName(QStringLiteral("edtDays"));
    // Starts at 2 because an interval of one day is what the "Every day" button stands for.
    FDays->setRange(2, 7);
    FDays->setValue(2);
    dailyLayout->addWidget(FEveryN, 3, 0);
    dailyLayout->addWidget(FDays, 3, 1);
    dailyLayout->addWidget(new QLabel(QStringLiteral("days"), daily), 3, 2);
    dailyLayout->setColumnStretch(4, 1);
    dailyLayout->setRowStretch(4, 1);
    FStack->addWidget(daily);

    // weekly
    auto* weekly = new QWidget(FStack);
    auto* weeklyLayout = new QGridLayout(weekly);
    weeklyLayout->addWidget(new QLabel(QStringLiteral("Every"), weekly), 0, 0);
    FWeeks = new QSpinBox(weekly);
    FWeeks->setObjectName(QStringLiteral("edtWeeks"));
    FWeeks->setRange(1, 52);
    weeklyLayout->addWidget(FWeeks, 0, 1);
    weeklyLayout->addWidget(new QLabel(QStringLiteral("weeks"), weekly), 0, 2);
    weeklyLayout->addWidget(new QLabel(QStringLiteral("Select the week day below:"), weekly), 1, 0,
                            1, 4);
    // Sunday comes first here so that an index is also the bit number in the weekday mask,
    // whatever order the panel shows.
    const QStringList days{QStringLiteral("S&unday"),   QStringLiteral("&Monday"),
                           QStringLiteral("Tuesda&y"),  QStringLiteral("&Wednesday"),
                           QStringLiteral("T&hursday"), QStringLiteral("&Friday"),
                           QStringLiteral("&Saturday")};
    // Monday first on the panel; the index is Sunday 0, as the mask counts
    for (int shown = 0; shown < 7; ++shown) {
        // Shown position 0 gives day 1, Monday; position 6 gives 7 % 7 = 0, Sunday.
        const int day = (shown + 1) % 7;
        FWeekdays[day] = new QCheckBox(days.at(day), weekly);
        FWeekdays[day]->setObjectName(QStringLiteral("chkWeekday%1").arg(day));
        // Four boxes to a row: Monday to Thursday land in grid row 2, Friday to Sunday in row 3.
        weeklyLayout->addWidget(FWeekdays[day], 2 + shown / 4, shown % 4);
        connect(FWeekdays[day], &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    }
    weeklyLayout->setRowStretch(5, 1);
    FStack->addWidget(weekly);

    // monthly, by date or by a week day of a week
    auto* monthly = new QWidget(FStack);
    auto* monthlyLayout = new QGridLayout(monthly);
    FMonthDay = new QRadioButton(QStringLiteral("&Day"), monthly);
    FMonthDay->setObjectName(QStringLiteral("rbMonthDay"));
    FMonthDay->setChecked(true);
    FDay = new QSpinBox(monthly);
    FDay->setObjectName(QStringLiteral("edtDay"));
    FDay->setRange(1, 31);
    monthlyLayout->addWidget(FMonthDay, 0, 0);
    monthlyLayout->addWidget(FDay, 0, 1);
    FMonthWeekday = new QRadioButton(QStringLiteral("T&he"), monthly);
    FMonthWeekday->setObjectName(QStringLiteral("rbMonthWeekday"));
    FWhich = new QComboBox(monthly);
    FWhich->setObjectName(QStringLiteral("cbbWhichWeek"));
    // The order is fixed by the trigger's week number, which is the index plus one: "First" is 1
    // and "Last" is 5.
    FWhich->addItems({QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third"),
                      QStringLiteral("Forth"), QStringLiteral("Last")});
    FWhichDay = new QComboBox(monthly);
    FWhichDay->setObjectName(QStringLiteral("cbbWhichDay"));
    // Sunday first, as the index becomes the bit number in the weekday mask.
    FWhichDay->addItems({QStringLiteral("Sunday"), QStringLiteral("Monday"),
                         QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                         QStringLiteral("Thursday"), QStringLiteral("Friday"),
                         QStringLiteral("Saturday")});
    monthlyLayout->addWidget(FMonthWeekday, 1, 0);
    monthlyLayout->addWidget(FWhich, 1, 1);
    monthlyLayout->addWidget(FWhichDay, 1, 2);
    monthlyLayout->addWidget(new QLabel(QStringLiteral("of the month(s):"), monthly), 2, 0, 1, 3);
    const QStringList months{
        QStringLiteral("&Jan"), QStringLiteral("&Feb"), QStringLiteral("Ma&r"),
        QStringLiteral("&Apr"), QStringLiteral("Ma&y"), QStringLiteral("J&un"),
        QStringLiteral("Ju&l"), QStringLiteral("Au&g"), QStringLiteral("&Sep"),
        QStringLiteral("&Oct"), QStringLiteral("&Nov"), QStringLiteral("D&ec")};
    for (int m = 0; m < 12; ++m) {
        FMonths[m] = new QCheckBox(months.at(m), monthly);
        // Object names count months from 1 while the array and the mask count from 0, so January
        // is chkMonth1 at index 0.
        FMonths[m]->setObjectName(QStringLiteral("chkMonth%1").arg(m + 1));
        monthlyLayout->addWidget(FMonths[m], 3 + m / 6, m % 6);
        connect(FMonths[m], &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    }
    monthlyLayout->setRowStretch(5, 1);
    FStack->addWidget(monthly);

    // Connected once all pages are built, because UpdateEnabling reads controls of the daily and
    // the monthly page together. The repeat box is in the list since its number field depends on
    // it.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             FEveryDay, FEveryN, FRepeat, FMonthDay, FMonthWeekday})
        connect(button, &QAbstractButton::toggled, this, [this] { UpdateEnabling(); });
    // A new panel opens on Daily; this also sets the first enabled states, which the signals
    // connected above have not yet done.
    ShowEntry(1);
}

void TTriggerPanel::ShowEntry(int entry) {
    // Bounds the number to the pages there are: -1, which a combo box without a selection reports,
    // becomes 0.
    FEntry = std::clamp(entry, 0, 3);
    FStack->setCurrentIndex(FEntry);
    // weekly and monthly start today, as the scheduler has them
    FDateRow->setVisible(FEntry <= 1);
    UpdateEnabling();
}

// Only enables and disables; a disabled control keeps its value. Trigger therefore decides by the
// radio buttons and the repeat box, not by what is enabled.
void TTriggerPanel::UpdateEnabling() {
    const bool everyDay = FEveryDay->isChecked();
    FRepeat->setEnabled(everyDay);
    FRepeatNumber->setEnabled(everyDay && FRepeat->isChecked());
    FRepeatUnit->setEnabled(everyDay);
    FDays->setEnabled(!everyDay);
    FDay->setEnabled(FMonthDay->isChecked());
    FWhich->setEnabled(FMonthWeekday->isChecked());
    FWhichDay->setEnabled(FMonthWeekday->isChecked());
}

// Weekly needs at least one weekday and monthly at least one month, for without a tick there would
// be no day or month to run on. The other entries have a usable value in every control.
bool TTriggerPanel::Complete() const {
    if (FEntry == 2)
        return std::any_of(std::begin(FWeekdays), std::end(FWeekdays),
                           [](QCheckBox* box) { return box->isChecked(); });
    if (FEntry == 3)
        return std::any_of(std::begin(FMonths), std::end(FMonths),
                           [](QCheckBox* box) { return box->isChecked(); });
    return true;
}

// Sets the controls of every page, also those the kind does not use, so a later switch of page
// starts from the trigger's values. The spin boxes bound what they are given to their range.
void TTriggerPanel::Load(const TTaskTrigger& t) {
    ShowEntry(EntryOf(t.Kind));
    FTime->setTime(t.StartTime);
    // A trigger without a valid date leaves the date field as it is, which in a new panel is
    // today.
    if (t.BeginDate.isValid())
        FDate->setDate(t.BeginDate);
    // An interval of 0 or 1 means every day. Qt ignores unchecking the checked button of an
    // exclusive pair, so it is the call with true that moves the mark.
    FEveryDay->setChecked(t.DaysInterval <= 1);
    FEveryN->setChecked(t.DaysInterval > 1);
    if (t.DaysInterval > 1)
        FDays->setValue(t.DaysInterval);
    // 1440 minutes are a full day, so an interval of that length or more, like 0, counts as no
    // repetition within the day.
    FRepeat->setChecked(t.RepeatInterval > 0 && t.RepeatInterval < 1440);
    if (FRepeat->isChecked()) {
        // Whole hours are shown as hours: 120 gives 2 with "hour(s)", while 45 stays 45 with
        // "minute(s)".
        const bool hours = t.RepeatInterval % 60 == 0;
        FRepeatUnit->setCurrentIndex(hours ? 1 : 0);
        FRepeatNumber->setValue(hours ? t.RepeatInterval / 60 : t.RepeatInterval);
    }
    FWeeks->setValue(t.WeeksInterval);
    // Each box is set or cleared from its bit, so nothing of an earlier trigger remains. A mask of
    // 34 is 2 + 32 and ticks Monday and Friday.
    for (int d = 0; d < 7; ++d)
        FWeekdays[d]->setChecked((t.WeekdayMask & (1 << d)) != 0);
    for (int m = 0; m < 12; ++m)
        FMonths[m]->setChecked((t.MonthMask & (1 << m)) != 0);
    const bool byWeekday = t.Kind == TTaskTrigger::TKind::MonthlyDow;
    FMonthWeekday->setChecked(byWeekday);
    FMonthDay->setChecked(!byWeekday);
    // The field holds one day, so the search stops at the lowest bit set. Bit 14 shows day 15; an
    // empty mask leaves the field alone.
    for (int d = 0; d < 31; ++d)
        if (t.DayMask & (1 << d)) {
            FDay->setValue(d + 1);
            break;
        }
    // Week numbers run from 1 and indexes from 0. A week of 0 is raised to 1 and shows "First"; 5
    // gives index 4, "Last".
    FWhich->setCurrentIndex(std::clamp(t.WhichWeek, 1, 5) - 1);
    // Weekly triggers use the same mask for several days, so it is read as a single day only for
    // the monthly kind by weekday.
    for (int d = 0; d < 7; ++d)
        if (byWeekday && (t.WeekdayMask & (1 << d))) {
            FWhichDay->setCurrentIndex(d);
            break;
        }
    // Needed because toggled is not emitted when a button already had the state it is given.
    UpdateEnabling();
}

// Starts from a fresh trigger and fills in only what the chosen kind uses, so values left on
// hidden pages do not leak into the result.
TTaskTrigger TTriggerPanel::Trigger() const {
    TTaskTrigger t;
    t.Kind = KindOf(FEntry, FMonthWeekday->isChecked());
    // Rebuilt from hour and minute to drop the hidden seconds: 14:37:52 becomes 14:37:00.
    t.StartTime = QTime(FTime->time().hour(), FTime->time().minute());
    // The date row is hidden for weekly and monthly, so its value is not read for them.
    t.BeginDate = FEntry <= 1 ? FDate->date() : QDate::currentDate();
    switch (t.Kind) {
    case TTaskTrigger::TKind::Once:
        break;
    case TTaskTrigger::TKind::Daily:
        if (FEveryDay->isChecked()) {
            t.DaysInterval = 1;
            // The interval is kept in minutes: 2 with "hour(s)" gives 2 * 60 = 120, the value Load
            // turns back into 2 hours.
            if (FRepeat->isChecked())
                t.RepeatInterval =
                    FRepeatNumber->value() * (FRepeatUnit->currentIndex() == 1 ? 60 : 1);
        } else {
            t.DaysInterval = FDays->value();
        }
        break;
    case TTaskTrigger::TKind::Weekly:
        t.WeeksInterval = FWeeks->value();
        // The reverse of the loop in Load: Monday adds 2 and Friday 32, together 34.
        for (int d = 0; d < 7; ++d)
            if (FWeekdays[d]->isChecked())
                t.WeekdayMask |= 1 << d;
        break;
    case TTaskTrigger::TKind::MonthlyDate:
    case TTaskTrigger::TKind::MonthlyDow:
        // Months are gathered for both monthly kinds; March and December give 4 + 2048 = 2052.
        for (int m = 0; m < 12; ++m)
            if (FMonths[m]->isChecked())
                t.MonthMask |= 1 << m;
        if (t.Kind == TTaskTrigger::TKind::MonthlyDate) {
            // Day 1 is bit 0 and day 31 is bit 30, which still fits a signed 32-bit integer.
            t.DayMask = 1 << (FDay->value() - 1);
        } else {
            // "Second" and "Tuesday" give week 2 and mask 1 << 2 = 4. The day comes from the combo
            // box here, not from the boxes of the weekly page.
            t.WhichWeek = FWhich->currentIndex() + 1;
            t.WeekdayMask = 1 << FWhichDay->currentIndex();
        }
        break;
    }
    return t;
}

} // namespace quarvel

#pragma once

#include "platform/TaskScheduler.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

namespace quarvel {

// "Select the time and day you want this task to start.": the controls of one kind of trigger
// (once, daily, weekly, monthly), shared by the task wizard and the task properties.
class TTriggerPanel : public QWidget {
public:
    // The entries of the schedule list, in order, and the kind of each.
    static QStringList KindNames();
    static platform::TTaskTrigger::TKind KindOf(int entry, bool monthlyByWeekday);
    static int EntryOf(platform::TTaskTrigger::TKind kind);

    explicit TTriggerPanel(QWidget* parent = nullptr);
    // Shows the panel of a schedule list entry.
    void ShowEntry(int entry);
    int Entry() const { return FEntry; }
    void Load(const platform::TTaskTrigger& trigger);
    // The trigger the panel describes, of the shown entry's kind.
    platform::TTaskTrigger Trigger() const;
    // Whether a weekly panel has a week day and a monthly panel a month.
    bool Complete() const;

    QTimeEdit* StartTime() const { return FTime; }
    QDateEdit* StartDate() const { return FDate; }
    QCheckBox* Repeat() const { return FRepeat; }
    QSpinBox* RepeatNumber() const { return FRepeatNumber; }
    QComboBox* RepeatUnit() const { return FRepeatUnit; }
    QRadioButton* EveryDay() const { return FEveryDay; }
    QRadioButton* EveryNDays() const { return FEveryN; }
    QSpinBox* DaysNumber() const { return FDays; }
    QSpinBox* Weeks() const { return FWeeks; }
    QCheckBox* Weekday(int sundayIs0) const { return FWeekdays[sundayIs0]; }
    QRadioButton* MonthDay() const { return FMonthDay; }
    QSpinBox* Day() const { return FDay; }
    QRadioButton* MonthWeekday() const { return FMonthWeekday; }
    QComboBox* WhichWeek() const { return FWhich; }
    QComboBox* WhichDay() const { return FWhichDay; }
    QCheckBox* Month(int januaryIs0) const { return FMonths[januaryIs0]; }

private:
    void UpdateEnabling();

    int FEntry = 1;
    QStackedWidget* FStack;
    QWidget* FTimeRow;
    QTimeEdit* FTime;
    QWidget* FDateRow;
    QDateEdit* FDate;
    QRadioButton* FEveryDay;
    QCheckBox* FRepeat;
    QSpinBox* FRepeatNumber;
    QComboBox* FRepeatUnit;
    QRadioButton* FEveryN;
    QSpinBox* FDays;
    QSpinBox* FWeeks;
    QCheckBox* FWeekdays[7];
    QRadioButton* FMonthDay;
    QSpinBox* FDay;
    QRadioButton* FMonthWeekday;
    QComboBox* FWhich;
    QComboBox* FWhichDay;
    QCheckBox* FMonths[12];
};

} // namespace quarvel

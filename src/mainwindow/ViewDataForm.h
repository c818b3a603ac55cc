#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QTableView;

namespace quarvel {

namespace platform {
class TUniConnection;
class TUniQuery;
} // namespace platform

// "View Data": the rows of a statement, read 50 at a time as the grid scrolls, with the number
// of records read ("n Records"; "n+ Records" while more remain).
class TViewDataForm : public QDialog {
public:
    // connection: the target's; the window opens its own like it.
    explicit TViewDataForm(const platform::TUniConnection& connection, QWidget* parent = nullptr);
    ~TViewDataForm() override;
    // Runs sql and shows the window modally.
    void ShowSql(const QString& sql);
    QString CountText() const;
    QTableView* Grid() const { return FGrid; }

private:
    class TCursorModel;
    void UpdateCount();

    std::unique_ptr<platform::TUniConnection> FConnection;
    std::unique_ptr<platform::TUniQuery> FQuery;
    std::unique_ptr<TCursorModel> FModel;
    QLabel* FCount;
    QTableView* FGrid;
};

} // namespace quarvel

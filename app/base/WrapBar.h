#pragma once
// A bar whose controls wrap onto further rows when the window is too narrow for one: the main
// window's tool bar fits a laptop's screen without cutting a control off, and uses one row where
// there is room.
#include <QLayout>
#include <QList>
#include <QWidget>

namespace orvalis {

// Items left to right at their preferred widths, a new row where the next would not fit.
class TFlowLayout : public QLayout {
public:
    explicit TFlowLayout(QWidget* AParent = nullptr);
    ~TFlowLayout() override;

    void addItem(QLayoutItem* AItem) override;
    // AWidget before the item at AIndex (at the end when AIndex is out of range).
    void InsertWidget(int AIndex, QWidget* AWidget);
    int count() const override;
    QLayoutItem* itemAt(int AIndex) const override;
    QLayoutItem* takeAt(int AIndex) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    // All in one row.
    QSize sizeHint() const override;
    // The widest item; the height is the bar's (TWrapBar sets it for its width).
    QSize minimumSize() const override;
    void setGeometry(const QRect& ARect) override;

    // The height the items take when wrapped at AWidth.
    int HeightAt(int AWidth) const;

private:
    // Places the items in ARect (only measures unless AApply); returns the height used.
    int Place(const QRect& ARect, bool AApply) const;

    QList<QLayoutItem*> FItems;
};

// A widget with a TFlowLayout whose height follows its width: one row, or as many as it takes.
class TWrapBar : public QWidget {
public:
    explicit TWrapBar(QWidget* AParent = nullptr);
    TFlowLayout* Flow() const { return FFlow; }

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool event(QEvent* AEvent) override;

private:
    void FitHeight();
    TFlowLayout* FFlow = nullptr;
};

}  // namespace orvalis

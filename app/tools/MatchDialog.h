#pragma once
// Tools > Matching...: the networks that match the reflection measurement to 50 Ω, each drawn
// with the circuit drawing's symbols and listed with its parts, return loss and SWR 1.5 and 2
// bandwidths. The one chosen is overlaid as "Matched" on the rectangular and Smith charts and
// follows every new sweep. Non-modal; the overlay goes while the dialog is hidden.
#include <QDialog>
#include <memory>
#include <vector>

#include "analysis/Match.h"
#include "analysis/MatchBand.h"
#include "core/SndTypes0.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QSpinBox;

namespace orvalis {

class TWindowTools;
class TVnaResults;

// One network of the list: its places (an L in the places of a T), the parts of each kind and
// the figure it is judged by (the return loss at the frequency, or the worst over the band).
struct TMatchChoice {
    TMatchTopology Topology = TMatchTopology::L;
    TThreeParts Design{}, E12{}, E24{};
    double Db = 0.0, E12Db = 0.0, E24Db = 0.0;
};

// The picture of a network between the 50 Ω source and the load, series parts in the line and
// shunt parts down to ground, with the circuit drawing's inductor and capacitor.
QImage MatchNetworkPicture(TMatchTopology ATopology, const TThreeParts& AParts);

class TMatchDialog : public QDialog {
public:
    explicit TMatchDialog(TWindowTools& ATools);
    ~TMatchDialog() override;

    // The results changed (a sweep, a file): the list and the overlay follow while shown.
    void ResultsChanged();
    // Computes the list again with the settings and shows the chosen network's overlay.
    void Recompute();

    QComboBox* TopologyBox = nullptr;  // L, pi, T
    QCheckBox* BandBox = nullptr;      // over a band instead of at one frequency
    QDoubleSpinBox* FreqSpin = nullptr;   // MHz: the frequency, or the band's start
    QDoubleSpinBox* Freq2Spin = nullptr;  // MHz: the band's stop
    QComboBox* SourceBox = nullptr;    // the measurement, or the fitted circuit
    QComboBox* PartsBox = nullptr;     // exact values, E12, E24
    QSpinBox* QlSpin = nullptr;        // inductor Q
    QSpinBox* QcSpin = nullptr;        // capacitor Q
    QLabel* InfoLabel = nullptr;       // the load, the band's limit, or why there is no list
    QListWidget* List = nullptr;       // the networks, the best first

    const std::vector<TMatchChoice>& Choices() const { return FChoices; }
    // The load seen through the chosen network, over the measured sweep (impedances); empty
    // without a choice.
    const TScanArray& Matched() const;
    // The bandwidths of the network in row ARow (SWR 1.5 and 2), one line each.
    QString BandsText(int ARow) const;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;

private:
    void ShowOverlay();
    void HideOverlay();
    const TThreeParts& ChosenParts(const TMatchChoice& AChoice) const;

    TWindowTools& FTools;
    std::unique_ptr<TVnaResults> FMatched;  // the overlay's curves, from the matched impedances
    std::vector<TMatchChoice> FChoices;
    std::vector<TMatchedResponse> FResponses;
    bool FFreqChosen = false;  // the user (or the markers) set the frequencies
    bool FFilling = false;
};

}  // namespace orvalis

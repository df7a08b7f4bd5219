#pragma once
// The four component pictures of the circuit drawing: black one-pixel lines on a transparent
// background, each with a lead wire along its middle row from edge to edge.
#include <QImage>
#include <array>

namespace orvalis {

inline constexpr int RlcPictureWidth = 87;
inline constexpr int RlcPictureHeight = 13;
inline constexpr int RlcLeadRow = 6;  // the row of the lead wire, counted from 0

enum TRlcPicture : int { rpCapacitor, rpResistor, rpInductorResistor, rpInductor };
inline constexpr int RlcPictureCount = 4;

using TRlcPictures = std::array<QImage, RlcPictureCount>;

// Draws the four pictures, indexed by TRlcPicture.
TRlcPictures MakeRlcPictures();

}  // namespace orvalis

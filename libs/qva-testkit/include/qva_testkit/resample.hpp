#pragma once
// The scan-like arches as real scans differ from the built ones: the same
// surface decimated by edge collapses (irregular triangles, as a coarse
// export gives them) or cut finer, and a last molar the scan reaches only in
// part. The truth stays the fixture's (seeds and teeth); the labels follow
// the surface: each new vertex takes the label of the nearest vertex of the
// fixture, each face the label two of its corners share (else 0).
#include <cstdint>
#include <expected>

#include "qva_testkit/arch.hpp"

namespace qva_testkit {

// Decimated to about `faces` faces by quadric edge collapses that know
// nothing of the teeth.
std::expected<ArchFixture, FixtureError> decimated(const ArchFixture& f, uint64_t faces);

// Every triangle cut in four at its edges' midpoints: the same surface,
// four times the faces.
ArchFixture subdivided(const ArchFixture& f);

// The scan ends across the crown of `tooth`: on the tooth's side of the
// arch, every face reaching farther distally than `keep` (0 to 1) of the
// crown's mesio-distal extent is gone. The tooth stays in the truth. A tooth
// the fixture does not hold, or without a mesial neighbour, leaves it whole.
ArchFixture cut_behind(const ArchFixture& f, Fdi tooth, double keep);

}  // namespace qva_testkit

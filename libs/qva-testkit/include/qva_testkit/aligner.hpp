#pragma once
// The samples the bite with aligners worn reads of an arch fixture, built
// as the ramp commands build them: crown cells of 0.2 mm, the tooth meshes
// sampled and labelled by their nearest cell, every tooth covered.
#include "qva_algo/aligner_bite/occlusal/bite.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_testkit {

qva_algo::aligner_bite::occlusal::ArchSamples aligner_samples(const ArchFixture& arch);
// One mesh per tooth (the faces of that label), ascending FDI.
std::vector<qv_mesh::TriMesh> tooth_meshes(const ArchFixture& arch);

}  // namespace qva_testkit

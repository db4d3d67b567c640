/*
 * Places a dental arch in world coordinates from tooth marks or, where these do not suffice, from
 * the scan points alone. run tries the marks first and falls back to the mesh; its result holds
 * the arch frame, a centre and the rigid move from_case. Applying that move and running again must
 * report an arch that is already aligned. Further tests cover degenerate point sets, flipping, the
 * small matrix helpers, and reading and writing JSON. Several tests share one demonstration arch,
 * which they must not change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_algo/demo.hpp"
#include "qva_algo/frame.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::frame;
using qv_case::Fdi;

// The result of try_from is dereferenced unchecked, so callers must pass a valid tooth number.
Seed seed(int fdi, Vec3 p) { return Seed{*Fdi::try_from(static_cast<uint8_t>(fdi)), p}; }

struct Arch3 {
  std::vector<Vec3> points;
  std::vector<Seed> seeds;
};

// The demonstration arch as case data.
const Arch3& lower_arch() {
  // Built on the first call and kept for the whole run, so later callers get a reference to the
  // same data.
  static const Arch3 a = [] {
    const demo::DemoArch d = demo::run(demo::Params{});
    Arch3 out;
    for (const auto& v : d.mesh.vertices) out.points.push_back({v[0], v[1], v[2]});
    out.seeds = d.seeds;
    return out;
  }();
  return a;
}

// Points and marks go through the same pose, which keeps each mark on its place on the surface.
Arch3 moved(const Arch3& a, const Pose& p) {
  Arch3 out;
  for (const Vec3& v : a.points) out.points.push_back(p.apply_point(v));
  for (const Seed& s : a.seeds) out.seeds.push_back(Seed{s.fdi, p.apply_point(s.position)});
  return out;
}

TEST(ArchFrame, WorldDeltaIsIdempotentFromEitherSource) {
  // Takes the arch well away from the world axes, so the first run has a real move to find.
  const Pose tilt = Pose::make({12, -40, 7}, {0.3, -0.2, 0.6, 0.7});
  const Arch3 a = moved(lower_arch(), tilt);
  for (bool with_seeds : {true, false}) {
    // A named empty list, so that both branches of the choice below are spans over a vector that
    // outlives the call.
    const std::vector<Seed> none;
    FrameInput in{a.points, with_seeds ? std::span<const Seed>(a.seeds) : std::span<const Seed>(none), Arch::Lower,
                  false};
    auto first = run(in);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->source, with_seeds ? FrameSource::Seeds : FrameSource::Mesh);
    EXPECT_FALSE(first->already_aligned);
    // Applies the found move to the very data it came from; a correct move leaves the second run
    // nothing to do.
    const Arch3 b = moved(a, first->from_case);
    FrameInput again{b.points, with_seeds ? std::span<const Seed>(b.seeds) : std::span<const Seed>(none),
                     Arch::Lower, false};
    auto second = run(again);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->already_aligned) << qv_json::dump(to_json(*second));
    // In world coordinates the incisors lie towards -Y and the lower arch's
    // occlusal normal is +Z.
    EXPECT_LT(second->arch_frame.y[1], -0.99);
    EXPECT_GT(second->arch_frame.n[2], 0.99);
  }
}

TEST(ArchFrame, SeedFallbacksAndErrors) {
  const Arch3& a = lower_arch();
  // A tooth missing from the demonstration arch yields the origin without any failure, so ask only
  // for teeth that it marks.
  auto pos = [&](int fdi) {
    for (const Seed& s : a.seeds)
      if (s.fdi.get() == fdi) return s.position;
    return Vec3{};
  };
  // The smallest accepted set: one molar on each side and the two central incisors between them.
  const std::vector<Seed> four{seed(47, pos(47)), seed(41, pos(41)), seed(31, pos(31)), seed(37, pos(37))};
  FrameInput in{a.points, four, Arch::Lower, false};
  ASSERT_TRUE(run_from_seeds(in));
  const std::vector<Seed> three(four.begin(), four.begin() + 3);
  in.seeds = three;
  // The same three marks show the split: run_from_seeds reports the error, while run goes on to
  // the mesh.
  EXPECT_EQ(run_from_seeds(in).error(), FrameError::TooFewSeeds);
  EXPECT_EQ(run(in)->source, FrameSource::Mesh);

  // Upper arch, all marks on the right side.
  const std::vector<Seed> right{seed(17, {-20, -10, 0}), seed(16, {-22, 0, 0}), seed(13, {-15, 15, 1}),
                                seed(11, {-4, 22, 0}), seed(12, {-8, 20, 0})};
  // Five marks pass the count and 11 and 12 cover the front, so the missing left side alone causes
  // the error.
  FrameInput up{a.points, right, Arch::Upper, false};
  EXPECT_EQ(run_from_seeds(up).error(), FrameError::OneSide);
  EXPECT_EQ(run(up)->source, FrameSource::Mesh);
  // Seeds of the other arch are ignored.
  std::vector<Seed> mixed = four;
  // Upper teeth placed far off: if they were counted, the frame would differ clearly from the one
  // made of the four lower marks.
  mixed.push_back(seed(11, {100, 100, 100}));
  mixed.push_back(seed(21, {-100, 100, 100}));
  in.seeds = mixed;
  EXPECT_EQ(run_from_seeds(in)->arch_frame, run_from_seeds(FrameInput{a.points, four, Arch::Lower, false})->arch_frame);
  // Molars only: no front point.
  const std::vector<Seed> molars{seed(47, pos(47)), seed(46, pos(46)), seed(36, pos(36)), seed(37, pos(37))};
  // There are four marks and both sides are present, yet the missing front is reported with the
  // same error as a missing side.
  EXPECT_EQ(arch_frame_from_seeds(molars, {0, 0, 0}).error(), FrameError::OneSide);
  EXPECT_EQ(message(FrameError::OneSide), "tooth marks are needed on both sides and on the incisors");
  EXPECT_EQ(message(FrameError::TooFewSeeds),
            "at least 4 tooth marks (incisors and molars) are needed to place the arch");

  const std::vector<Vec3> empty;
  // Good marks do not make up for an empty scan: without points the run fails as a whole.
  EXPECT_EQ(run(FrameInput{empty, four, Arch::Lower, false}).error(), FrameError::Degenerate);
  EXPECT_EQ(message(FrameError::Degenerate), "the scan is empty or damaged");
}

TEST(ArchFrame, DistalSeedsAndCentre) {
  // Two right-side seeds with digit 7: the first in the list is distal.
  const std::vector<Seed> s{seed(47, {20, 0, 0}), seed(47, {25, 5, 0}), seed(41, {2, 30, 0}), seed(31, {-2, 30, 0}),
                            seed(37, {-20, 0, 1}), seed(34, {-15, 15, 0.5})};
  // The second argument is the centroid of the scan, which decides which way the normal points:
  // away from it, here upwards.
  auto f = arch_frame_from_seeds(s, {0, 10, -5});
  ASSERT_TRUE(f);
  EXPECT_GT(f->n[2], 0.9);  // the centroid lies below the seeds
  // The distal marks (20, 0, 0) and (-20, 0, 1) have their midpoint at x = 0, y = 0. Using the
  // second 47 would move it to (2.5, 2.5) and fail both checks.
  EXPECT_NEAR(f->origin[0], 0.0, 0.5);
  EXPECT_NEAR(f->origin[1], 0.0, 0.5);
  EXPECT_GT(f->y[1], 0.99);
  // A value of 1 shows that the axes are unit length, perpendicular and right-handed, with x equal
  // to y cross n.
  EXPECT_NEAR(dot(f->x, cross(f->y, f->n)), 1.0, 1e-12);
  const Vec3 c = arch_centre(*f, s);
  // The central incisors lie 30 in front of the origin, and the centre is halfway there, at 15.
  EXPECT_NEAR(dot(sub(c, f->origin), f->y), 15.0, 0.5);
  // Without central incisors the laterals and canines give the centre; with
  // none of them the centre is the origin.
  const std::vector<Seed> no_centrals{seed(47, {20, 0, 0}), seed(43, {10, 20, 0}), seed(32, {-4, 24, 0}),
                                      seed(37, {-20, 0, 0})};
  // Tooth 43 is 20 in front and tooth 32 is 24, which averages to 22; half of that is 11.
  EXPECT_NEAR(dot(sub(arch_centre(*f, no_centrals), f->origin), f->y), 11.0, 0.5);
  const std::vector<Seed> back{seed(47, {20, 0, 0}), seed(37, {-20, 0, 0})};
  EXPECT_EQ(arch_centre(*f, back), f->origin);
}

TEST(ArchFrame, FlipAndDegenerateSets) {
  const Arch3& a = lower_arch();
  FrameInput in{a.points, a.seeds, Arch::Lower, false};
  auto plain = run(in);
  in.flipped = true;
  auto flip = run(in);
  ASSERT_TRUE(plain && flip);
  // Negating x and n together is a half turn about y, so the frame stays right-handed; negating
  // just one would mirror it.
  EXPECT_EQ(flip->arch_frame.x, neg(plain->arch_frame.x));
  EXPECT_EQ(flip->arch_frame.n, neg(plain->arch_frame.n));
  EXPECT_EQ(flip->arch_frame.y, plain->arch_frame.y);
  EXPECT_EQ(flip->arch_frame.origin, plain->arch_frame.origin);
  EXPECT_EQ(flip->centre, plain->centre);
  // The world delta turns the arch over.
  EXPECT_LT(qv_case::rotate(flip->from_case.q, plain->arch_frame.n)[2], -0.99);

  // The first set satisfies z = 2x - 2y exactly, the second lies on one line and the third is one
  // point repeated. None has any thickness, so no normal direction can be told from its spread.
  std::vector<Vec3> plane, line, same(5, Vec3{1, 2, 3});
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) plane.push_back({double(i), double(j) * 0.5, 2.0 * i - j});
  for (int i = 0; i < 10; ++i) line.push_back({double(i), 2.0 * i, 0});
  for (const auto* pts : {&plane, &line, &same}) EXPECT_EQ(arch_frame_from_mesh(*pts).error(), FrameError::Degenerate);
  // Without marks the run depends on the mesh, so its error comes through with no further
  // fallback.
  EXPECT_EQ(run(FrameInput{plane, {}, Arch::Lower, false}).error(), FrameError::Degenerate);
  EXPECT_FALSE(pca(std::vector<Vec3>{}));
}

TEST(ArchFrame, PcaAndSmallHelpers) {
  std::vector<Vec3> pts;
  // The block reaches 15 along y, 2 along z and 0.1 along x, so the axes sorted by falling
  // variance must be y, z, x.
  for (int i = -5; i <= 5; ++i)
    for (int j = -2; j <= 2; ++j)
      for (int k = -1; k <= 1; ++k) pts.push_back({0.0 + k * 0.1, 3.0 * i, 1.0 * j});
  auto p = pca(pts);
  ASSERT_TRUE(p);
  EXPECT_GT(p->variances[0], p->variances[1]);
  EXPECT_GT(p->variances[1], p->variances[2]);
  EXPECT_NEAR(p->axes[0][1], 1.0, 1e-12);
  EXPECT_NEAR(p->axes[1][2], 1.0, 1e-12);
  EXPECT_NEAR(std::abs(p->axes[2][0]), 1.0, 1e-12);
  // The three axes must form a right-handed set. With the first along +y and the second along +z,
  // that leaves +x for the third.
  EXPECT_NEAR(dot(cross(p->axes[0], p->axes[1]), p->axes[2]), 1.0, 1e-12);

  // Radians per degree.
  const double deg = 0.017453292519943295;
  auto turn = [&](double d) { return Pose::make({0, 0, 0}, {0, 0, std::sin(d * deg / 2), std::cos(d * deg / 2)}); };
  // These checks bracket the limits: a turn of 0.06 degrees counts as a move and 0.04 does not; a
  // shift of 0.01 counts and 0.009 does not.
  EXPECT_FALSE(is_identity(turn(0.06)));
  EXPECT_FALSE(is_identity(Pose::make({0.01, 0, 0}, {0, 0, 0, 1})));
  EXPECT_TRUE(is_identity(Pose::make({0.009, 0, 0}, turn(0.04).q)));

  Mat4 tr = Pose::make({1, 2, 3}, {0, 0, 0, 1}).to_mat4();
  const Mat4 inv = rigid_inverse(tr);
  // Matrices are stored by column, so the translation sits in elements 12 to 14.
  EXPECT_EQ(inv[12], -1);
  EXPECT_EQ(inv[13], -2);
  EXPECT_EQ(inv[14], -3);
  const Mat4 rot = Pose::make({0, 0, 0}, {0.1, 0.2, 0.3, 0.9}).to_mat4();
  const Mat4 rinv = rigid_inverse(rot);
  // The inverse of a rotation is its transpose. Its values are only moved to other places and not
  // recomputed, so exact equality is fair.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rinv[4 * c + r], rot[4 * r + c]);
  // The axis has length 2 but only its direction may matter: the result is still a quarter turn
  // that takes x to y.
  const Mat3 q = rot_axis_angle({0, 0, 2}, std::numbers::pi / 2);
  EXPECT_NEAR(mul(q, Vec3{1, 0, 0})[1], 1.0, 1e-15);
  // A zero axis has no direction to turn about, so the angle is ignored.
  EXPECT_EQ(rot_axis_angle({0, 0, 0}, 1.0), identity3());

  // A frame with a NaN axis has no rotation to give: the world delta keeps
  // the identity rather than a NaN quaternion.
  ArchFrame bad;
  bad.x = {NAN, 0, 0};
  bad.y = {0, 1, 0};
  bad.n = {0, 0, 1};
  EXPECT_EQ(world_delta(bad, Arch::Lower, {0, 0, 0}).q, (qv_case::Quat{0, 0, 0, 1}));
  bad.x = {1, 0, 0};
  // An infinite component is handled like NaN, and for the upper arch as well.
  bad.n = {0, 0, INFINITY};
  EXPECT_EQ(world_delta(bad, Arch::Upper, {1, 2, 3}).q, (qv_case::Quat{0, 0, 0, 1}));
}

TEST(ArchFrame, Json) {
  EXPECT_EQ(*read_params(qv_json::Value::object()), Params{});
  EXPECT_EQ(read_params(*qv_json::parse(R"({"reference":"upper"})"))->reference, Reference::Upper);
  EXPECT_EQ(read_params(*qv_json::parse(R"({"reference":"up"})")).error().message(),
            "unknown variant `up`, expected one of `auto`, `upper`, `lower`");
  EXPECT_EQ(read_params(*qv_json::parse(R"({"arch":"upper"})")).error().message(),
            "unknown field `arch`, expected `reference`");
  // The repeated key is refused by the parser itself, before read_params sees the object.
  EXPECT_EQ(qv_json::parse(R"({"reference":"upper","reference":"lower"})").error().message(),
            "duplicate field `reference`");
  const auto schema = params_schema();
  EXPECT_EQ(schema["properties"]["reference"]["default"], "auto");
  EXPECT_EQ(schema["$defs"]["Reference"]["oneOf"].size(), 3u);
  // Agrees with read_params, which rejects unknown fields.
  EXPECT_EQ(schema["additionalProperties"], false);

  Output o;
  // JSON has no number for NaN, so this component is written as null while the rest of the output
  // stays valid.
  o.arch_frame.n = {0, 0, NAN};
  const std::string text = qv_json::dump(to_json(o));
  // The text is compared as a whole, so the alphabetical key order and the form 0.0 for whole
  // numbers are part of what is checked. Apart from the normal it shows a default Output: lower
  // arch, identity move, marks as the source.
  EXPECT_EQ(text,
            R"({"already_aligned":false,"arch":"lower","arch_frame":{"n":[0.0,0.0,null],"origin":[0.0,0.0,0.0],)"
            R"("x":[0.0,0.0,0.0],"y":[0.0,0.0,0.0]},"centre":[0.0,0.0,0.0],)"
            R"("from_case":{"q":[0.0,0.0,0.0,1.0],"t":[0.0,0.0,0.0]},"source":"seeds"})");
}

}  // namespace

/*
 * Checks the glob compiler and matchers, the policy digest and the decisions made at the edges of
 * each threshold. Small builders make diffs of a chosen size, and decide flattens a decision into
 * one string, so a test can state the outcome, the denial reason and the flags in order. Most
 * policy cases use hand-made diffs, while the last one runs real file operations through Vfs and
 * compute_diff.
 */
#include <gtest/gtest.h>

#include "qoz-policy/src/policy.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace qoz {
namespace {

using testing::P;
using testing::Workspace;

// Folds success and failure into one string, so a failed expectation prints the error name.
std::string glob_outcome(std::string_view text) {
  auto g = compile_glob(text, 255);
  return g ? std::string("ok") : std::string(glob_error_name(g.error()));
}

TEST(GlobTest, CompileErrors) {
  EXPECT_EQ(glob_outcome("a/**b"), "InvalidGlobstar");
  EXPECT_EQ(glob_outcome("a/b**"), "InvalidGlobstar");
  EXPECT_EQ(glob_outcome("a/../b"), "ParentComponent");
  EXPECT_EQ(glob_outcome("a?"), "UnsupportedMetacharacter");
  EXPECT_EQ(glob_outcome("[ab]"), "UnsupportedMetacharacter");
  // These three reach the same error by two routes: the empty string fails at once, the others
  // only after their pieces have been dropped.
  EXPECT_EQ(glob_outcome("."), "Empty");
  EXPECT_EQ(glob_outcome(""), "Empty");
  EXPECT_EQ(glob_outcome("./"), "Empty");
  EXPECT_EQ(glob_outcome("/x"), "Absolute");
  EXPECT_EQ(glob_outcome("a\\b"), "Backslash");
  // The explicit length keeps the NUL byte, which a plain literal would lose when turned into a
  // string.
  EXPECT_EQ(glob_outcome(std::string("a\0", 2)), "NulByte");
  EXPECT_EQ(glob_outcome("**"), "ok");
  EXPECT_EQ(glob_outcome("*"), "ok");
  // The leading "." and the doubled slash vanish, leaving three segments.
  auto g = compile_glob("./a//**/b*", 8).value();
  EXPECT_EQ(g.segments, (std::vector<std::string>{"a", "**", "b*"}));
  EXPECT_FALSE(g.basename);
  EXPECT_TRUE(compile_glob("x.*", 1)->basename);
  // A lone "**" has one segment but must be matched against the whole path, so it is no basename
  // pattern.
  EXPECT_FALSE(compile_glob("**", 1)->basename);
}

TEST(GlobTest, SegmentMatching) {
  // With no text the main loop never runs, and the trailing stars are skipped at the end.
  EXPECT_TRUE(match_segment("*", ""));
  EXPECT_TRUE(match_segment("*.pem", "a.pem"));
  // ".pem" is found in the middle, but text remains, so the star grows on to the end without a
  // match.
  EXPECT_FALSE(match_segment("*.pem", "notes.pem.txt"));
  // The second star has to take "YbZ", passing over a "b" that also occurs in the glob.
  EXPECT_TRUE(match_segment("a*b*c", "aXbYbZc"));
  EXPECT_FALSE(match_segment("a*b*c", "aXbYbZ"));
  // The "*" in the path is an ordinary byte that the glob's star must take.
  EXPECT_TRUE(match_segment("*.key", "*x.key"));
  // A star may match nothing, so the name can end at the dot.
  EXPECT_TRUE(match_segment(".env.*", ".env."));
  EXPECT_FALSE(match_segment(".env.*", ".envrc"));
  EXPECT_TRUE(match_segment("**", "anything"));
}

TEST(GlobTest, BuiltinPatternsAreSortedAndMerged) {
  const auto& pats = builtin_patterns();
  ASSERT_EQ(pats.size(), 24u);
  EXPECT_EQ(pats.front().text, "**/*.key");
  EXPECT_EQ(pats.back().text, ".qoz-runtime/**");
  // Strict order also proves that no text occurs twice, which the merge must ensure.
  for (std::size_t i = 1; i < pats.size(); ++i) EXPECT_LT(pats[i - 1].text, pats[i].text);
  // Only the two patterns starting with ".git" leave out the lowest three access bits.
  for (const auto& p : pats) EXPECT_EQ(p.mask, p.text.rfind(".git", 0) == 0 ? 248 : 255) << p.text;
}

TEST(GlobTest, ProtectedMatches) {
  const auto& pats = builtin_patterns();
  auto hit = [&](const char* path, AccessKind k) {
    auto h = match_protected(pats, P(path), k);
    return h ? h->pattern : std::string("-");
  };
  EXPECT_EQ(hit("a/b/id_rsa", AccessKind::Read), "**/id_rsa");
  // The "**" takes no segments here, so the pattern also covers a file at the root.
  EXPECT_EQ(hit("id_rsa", AccessKind::Read), "**/id_rsa");
  EXPECT_EQ(hit("x/.git/config", AccessKind::Read), "-");
  // A one-segment pattern is tested against the last name, so it matches below the root as well.
  EXPECT_EQ(hit("x/.git", AccessKind::Write), ".git");
  EXPECT_EQ(hit(".git/config", AccessKind::Write), ".git/**");
  // The same path is protected for writes one line up; here the mask does not hold the access.
  EXPECT_EQ(hit(".git/config", AccessKind::List), "-");
  EXPECT_EQ(hit("notes.pem.txt", AccessKind::Read), "-");
  EXPECT_EQ(hit("a/b/c.pem", AccessKind::Read), "**/*.pem");
  EXPECT_EQ(hit("a/.env.local", AccessKind::Metadata), "**/.env.*");
  EXPECT_EQ(hit(".env.local", AccessKind::Metadata), "**/.env.*");
  EXPECT_EQ(hit(".envrc", AccessKind::Read), "-");
  EXPECT_EQ(hit(".env", AccessKind::Read), "**/.env");
  EXPECT_EQ(hit(".env/x", AccessKind::Read), "**/.env/**");
  // The trailing "**" may be empty, so the directory itself is covered and not just what lies in
  // it.
  EXPECT_EQ(hit("a/secrets", AccessKind::Read), "**/secrets/**");
  EXPECT_EQ(hit("a/secrets/b/c", AccessKind::Read), "**/secrets/**");
  EXPECT_EQ(hit("*x.key", AccessKind::Read), "**/*.key");
  EXPECT_EQ(hit(".qoz-runtime/data/x", AccessKind::Metadata), ".qoz-runtime/**");
  EXPECT_EQ(hit("d/.qoz-runtime", AccessKind::Metadata), ".qoz-runtime");
  EXPECT_EQ(hit("src/main.py", AccessKind::Write), "-");
  // The root has no segments, so no built-in pattern can match it.
  EXPECT_FALSE(match_protected(pats, VPath(), AccessKind::List));
  // The hit carries the path and access that were asked about, besides the pattern.
  ProtectedHit h = *match_protected(pats, P("k/id_rsa"), AccessKind::Delete);
  EXPECT_EQ(h.path, "k/id_rsa");
  EXPECT_EQ(h.access, AccessKind::Delete);
}

// Depths around the matcher's inline segment storage and its one-word set
// of reachable positions.
TEST(GlobTest, ProtectedMatchesAtEveryDepth) {
  const auto& pats = builtin_patterns();
  // The inline array holds 32 segments and the bit form handles up to 62, so the values sit on
  // both sides of those edges.
  for (std::size_t depth : {1, 2, 31, 32, 33, 61, 62, 63, 64, 65, 100}) {
    std::string dirs;
    // This adds depth - 1 directories, so dirs plus a file name has exactly depth segments.
    for (std::size_t i = 1; i < depth; ++i) dirs += "d/";
    auto hit = [&](const std::string& path, AccessKind k) {
      auto h = match_protected(pats, P(path.c_str()), k);
      return h ? h->pattern : std::string("-");
    };
    EXPECT_EQ(hit(dirs + "x.txt", AccessKind::Write), "-") << depth;
    EXPECT_EQ(hit(dirs + ".env", AccessKind::Read), "**/.env") << depth;
    EXPECT_EQ(hit(dirs + "id_rsa.pub", AccessKind::Read), "**/id_rsa.pub") << depth;
    // The extra first segment makes these paths depth + 1 deep.
    EXPECT_EQ(hit(".git/" + dirs + "x", AccessKind::Write), ".git/**") << depth;
    EXPECT_EQ(hit(".git/" + dirs + "x", AccessKind::List), "-") << depth;
    // With dirs on both sides the path has 2 * depth segments, so depth 31 gives 62 and depth 32
    // gives 64, either side of the bit form's limit.
    EXPECT_EQ(hit(dirs + ".env.local/" + dirs + "x", AccessKind::Read), "**/.env.*/**") << depth;
    EXPECT_EQ(hit(dirs + "secrets/" + dirs + "x", AccessKind::Read), "**/secrets/**") << depth;
    EXPECT_EQ(hit(dirs + "secrets", AccessKind::Read), "**/secrets/**") << depth;
  }
}

// Rebuilds the encoding by hand instead of calling digest_policy, so a change in field order,
// width or tag shows up as a different digest.
TEST(PolicyTest, DigestEncodingAndProfiles) {
  const Policy& b = builtin_policy();
  EXPECT_EQ(b.profile, PolicyProfile::Balanced);
  EXPECT_EQ(b.thresholds, profile_thresholds(PolicyProfile::Balanced));
  obrix::ByteWriter w;
  w.lp_bytes("qoz-policy-v1");
  // Balanced is written as 1, its enum value plus one.
  w.u8(1);
  for (std::uint64_t v : {500ull, 67108864ull, 50000ull, 1073741824ull, 10000ull, 100ull}) w.u64(v);
  w.u16(7500);
  // The pattern count comes before the list and must change whenever a built-in pattern is added
  // or removed.
  w.u64(24);
  for (const auto& p : builtin_patterns()) {
    w.lp_bytes(p.text);
    w.u16(p.mask);
  }
  EXPECT_EQ(b.digest, domain_digest("policy-v1", w.view()));
  Policy s = build_policy(PolicyProfile::Strict), p = build_policy(PolicyProfile::Paranoid);
  // The patterns are the same in each profile, so the difference comes from the profile byte and
  // the thresholds.
  EXPECT_NE(s.digest, b.digest);
  EXPECT_NE(p.digest, s.digest);
  EXPECT_EQ(p.thresholds.delete_ratio_limit_bps, 2500);
  EXPECT_EQ(parse_policy_profile("strict"), PolicyProfile::Strict);
  EXPECT_FALSE(parse_policy_profile("lenient"));
  PolicyThresholds bad = b.thresholds;
  // One basis point above the whole is the smallest value refused.
  bad.delete_ratio_limit_bps = 10001;
  EXPECT_EQ(validate_thresholds(bad).error(), ThresholdError::DeleteRatio);
  bad = b.thresholds;
  // Equal values are allowed, so it takes one more than the limit to fail.
  bad.large_touched_set = bad.touched_path_limit + 1;
  EXPECT_EQ(validate_thresholds(bad).error(), ThresholdError::TouchedPathThreshold);
}

// Makes n new files, each with the given size and mode. By default a file adds one byte and no
// executable bits, so only the number of paths matters.
Diff creates(std::size_t n, std::uint64_t size = 1, std::uint32_t mode = 0644) {
  std::vector<DiffEntry> es;
  for (std::size_t i = 0; i < n; ++i) {
    char name[32];
    // Zero padding keeps the names distinct and in byte order for up to a million entries.
    std::snprintf(name, sizeof name, "f%06zu", i);
    es.push_back({P(name), DiffKind::Create, std::nullopt, NodeState{NodeKind::File, size, mode, blake3_hash(name)}});
  }
  return validate_diff(std::move(es)).value();
}

// Each file is deleted with a size of 1 and a plain mode, so neither the byte limits nor the
// executable flag gets in the way.
Diff deletes(std::size_t n) {
  std::vector<DiffEntry> es;
  for (std::size_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06zu", i);
    es.push_back({P(name), DiffKind::Delete, NodeState{NodeKind::File, 1, 0644, blake3_hash(name)}, std::nullopt});
  }
  return validate_diff(std::move(es)).value();
}

// The result is the decision's name, then the denial reason if there is one, then the flags in the
// order evaluate_policy added them. The default of 1000 nodes matters only for diffs with deletes.
std::string decide(const Policy& policy, const Diff& d, std::uint64_t nodes = 1000,
                   const EffectLog& effects = {}, const std::vector<ProtectedHit>& refused = {}) {
  PolicyDecision dec = evaluate_policy(policy, PolicyInputs{d, effects, refused, nodes});
  std::string s(dec.name());
  if (dec.denied()) s.append(" ").append(deny_reason_name(dec.deny_reason()));
  for (RiskFlag f : dec.flags) s.append(" ").append(risk_flag_name(f));
  return s;
}

TEST(PolicyTest, LargeTouchedSetThreshold) {
  const Policy& b = builtin_policy();
  // 499 and 500 lie on either side of the balanced flag level, which is reached at equality.
  EXPECT_EQ(decide(b, creates(499)), "auto_approved");
  EXPECT_EQ(decide(b, creates(500)), "pending_approval large_touched_set");
  // Outside Balanced a single new file is already held for approval.
  EXPECT_EQ(decide(build_policy(PolicyProfile::Strict), creates(1)), "pending_approval mutation");
  EXPECT_EQ(decide(build_policy(PolicyProfile::Paranoid), creates(25)), "pending_approval mutation large_touched_set");
  // The hard limit is 5000: one more path is denied, while exactly 5000 still only raises flags.
  EXPECT_EQ(decide(build_policy(PolicyProfile::Paranoid), creates(5001)), "denied touched_path_limit");
  EXPECT_EQ(decide(build_policy(PolicyProfile::Paranoid), creates(5000)), "pending_approval mutation large_touched_set");
}

TEST(PolicyTest, EmptyDiffIsApprovedUnlessAccessWasRefused) {
  Diff empty = validate_diff({}).value();
  // A rename and its reverse leave no diff, yet both stay in the effect log.
  EffectLog renames = {Effect{EffectRename{{}, {}, P("a"), P("b")}, 0, true},
                                 Effect{EffectRename{{}, {}, P("b"), P("a")}, 1, true}};
  // The early return for an empty diff comes before the flags, so neither the stricter profiles
  // nor the renames hold the run.
  for (auto profile : {PolicyProfile::Balanced, PolicyProfile::Strict, PolicyProfile::Paranoid})
    EXPECT_EQ(decide(build_policy(profile), empty, 10, renames), "auto_approved");
  // Two refusals show that the first in the list is reported.
  std::vector<ProtectedHit> refused = {{".env", "**/.env", AccessKind::Read}, {"x.pem", "*.pem", AccessKind::Read}};
  PolicyDecision d = evaluate_policy(builtin_policy(), PolicyInputs{empty, renames, refused, 10});
  EXPECT_EQ(d.tag, PolicyDecision::Tag::DeniedProtectedAccessAttempt);
  EXPECT_EQ(d.hit, refused[0]);
  // Unlike an automatic approval, a denial keeps its stats and the policy digest.
  EXPECT_EQ(d.stats.renames, 2u);
  EXPECT_EQ(d.policy_digest, builtin_policy().digest);
}

TEST(PolicyTest, ProtectedMutation) {
  NodeState f{NodeKind::File, 1, 0644, blake3_hash("x")};
  // The second entry is harmless, so one protected path is enough to deny the whole diff.
  Diff d = validate_diff({{P(".git/config"), DiffKind::Modify, f, NodeState{NodeKind::File, 2, 0644, blake3_hash("y")}},
                          {P("ok"), DiffKind::Create, std::nullopt, f}})
               .value();
  PolicyDecision dec = evaluate_policy(builtin_policy(), PolicyInputs{d, {}, {}, 10});
  EXPECT_EQ(dec.tag, PolicyDecision::Tag::DeniedProtectedMutation);
  // A Modify entry is looked up as a write, which the ".git" mask includes.
  EXPECT_EQ(dec.hit, (ProtectedHit{".git/config", ".git/**", AccessKind::Write}));
}

TEST(PolicyTest, DeleteRatioAndStats) {
  const Policy& b = builtin_policy();
  // The root is taken off, so the ratio is 1000000 / 120 = 8333, above the limit of 7500, and 100
  // deletes just meet the minimum.
  EXPECT_EQ(decide(b, deletes(100), 121), "denied delete_ratio_limit");
  PolicyDecision dec = evaluate_policy(b, PolicyInputs{deletes(100), {}, {}, 121});
  EXPECT_EQ(dec.limit, 7500u);
  EXPECT_EQ(dec.actual, 8333u);
  // One delete fewer still gives a ratio of 8250, but the minimum of 100 is not met, so only the
  // flag remains.
  EXPECT_EQ(decide(b, deletes(99), 121), "pending_approval deletion");
  // Nothing but the root was there, so the ratio stays 0 instead of dividing by zero.
  EXPECT_EQ(compute_change_stats(deletes(1), {}, 1).delete_ratio_bps, 0);
  // Five deletes over one node would give 50000, which is capped.
  EXPECT_EQ(compute_change_stats(deletes(5), {}, 2).delete_ratio_bps, 10000);

  NodeState x755{NodeKind::File, 3, 0755, blake3_hash("a")}, x744{NodeKind::File, 3, 0744, blake3_hash("a")};
  NodeState plain{NodeKind::File, 3, 0644, blake3_hash("a")};
  NodeState link{NodeKind::Symlink, 1, 0777, blake3_hash("t")};
  // Entry a keeps some executable bit on both sides, b gains one, and c and l are created with
  // them.
  Diff d = validate_diff({{P("a"), DiffKind::MetadataChange, x755, x744},
                          {P("b"), DiffKind::MetadataChange, plain, x755},
                          {P("c"), DiffKind::Create, std::nullopt, x755},
                          {P("l"), DiffKind::Create, std::nullopt, link}})
               .value();
  ChangeStats st = compute_change_stats(d, {}, 10);
  EXPECT_EQ(st.executable_changes, 3u);  // b, c and the link (0777); not a
  EXPECT_EQ(st.symlink_changes, 1u);
  EXPECT_EQ(st.modifications, 2u);
  EXPECT_EQ(st.creates, 2u);
  // a and b count before and after, 6 bytes each; c adds 3 and the link 1, which makes 16.
  EXPECT_EQ(st.changed_bytes, 3u + 3 + 3 + 3 + 3 + 1);
  EXPECT_EQ(decide(b, d, 10), "pending_approval executable_change symlink_change");

  // A plain new folder (0o755), or a folder whose search bits change, is no
  // executable change; a file turning into an executable in its place is.
  NodeState dir755{NodeKind::Directory, 0, 0755, NoContent{}}, dir700{NodeKind::Directory, 0, 0700, NoContent{}};
  Diff folders = validate_diff({{P("d"), DiffKind::Create, std::nullopt, dir755},
                                {P("e"), DiffKind::MetadataChange, dir700, dir755},
                                {P("f"), DiffKind::Modify, dir755, x755}})
                     .value();
  // Only f counts: its directory side is never executable, so turning into a 0755 file is a
  // change.
  EXPECT_EQ(compute_change_stats(folders, {}, 10).executable_changes, 1u);
  Diff one_folder = validate_diff({{P("d"), DiffKind::Create, std::nullopt, dir755}}).value();
  EXPECT_EQ(decide(b, one_folder, 10), "auto_approved");
}

TEST(PolicyTest, ByteLimits) {
  const Policy& b = builtin_policy();
  // The flag is raised at exactly this size, and one byte less is approved.
  EXPECT_EQ(decide(b, creates(1, 67108864)), "pending_approval large_byte_change");
  EXPECT_EQ(decide(b, creates(1, 67108863)), "auto_approved");
  // Each file alone equals the limit and would pass; together they come to twice the limit.
  PolicyDecision dec = evaluate_policy(b, PolicyInputs{creates(2, 1073741824), {}, {}, 10});
  EXPECT_EQ(dec.tag, PolicyDecision::Tag::DeniedChangedByteLimit);
  EXPECT_EQ(dec.actual, 2147483648u);
  // The second file would wrap the sum, so it stays at the largest value.
  EXPECT_EQ(compute_change_stats(creates(2, UINT64_MAX), {}, 10).changed_bytes, UINT64_MAX);
}

TEST(PolicyTest, WorksOnARealRun) {
  Workspace ws;
  // The ".env" file is in the snapshot but is never touched, so it must not cause a denial.
  ws.dir("src").file("src/a.py", "print(1)").file(".env", "KEY=1");
  auto snap = ws.seal();
  Vfs vfs(snap);
  ASSERT_TRUE(vfs.write_file(P("out.txt"), "x"));
  // The diff shows this as a delete and a create; only the effect log tells that it was a rename.
  ASSERT_TRUE(vfs.rename(P("src/a.py"), P("src/b.py")));
  Diff d = compute_diff(vfs).value();
  PolicyDecision dec = evaluate_policy(builtin_policy(), PolicyInputs{d, vfs.effects(), {}, snap->node_count()});
  // One delete is far below the minimum for the ratio check, so the run is held with flags and not
  // denied.
  EXPECT_EQ(decide(builtin_policy(), d, snap->node_count(), vfs.effects()), "pending_approval deletion rename");
  EXPECT_EQ(dec.stats.renames, 1u);
}

}  // namespace
}  // namespace qoz

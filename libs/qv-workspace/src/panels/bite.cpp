#include "qv_workspace/panels/bite.hpp"

#include <charconv>

#include "qv_workspace/panels/leaf.hpp"

namespace qv_workspace::bite {

std::string mm(double value, unsigned decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, static_cast<int>(decimals));
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string();
}

std::string reason_text(std::string_view reason, const qva_model::BiteRegistration& reg) {
  std::string_view code = reason, scan, arch;
  if (auto a = reason.find(':'); a != std::string_view::npos) {
    code = reason.substr(0, a);
    scan = reason.substr(a + 1);
    if (auto b = scan.find(':'); b != std::string_view::npos) {
      arch = scan.substr(b + 1);
      scan = scan.substr(0, b);
    }
  }
  const bool upper = arch == "upper";
  const qva_model::BiteFit* fit = nullptr;
  for (const auto& f : reg.scans)
    if (f.scan == scan) {
      fit = upper ? &f.upper : &f.lower;
      break;
    }
  const std::string scan_text(scan);
  const std::string arch_text = leaf::t(upper ? "ws-bite-arch-upper" : "ws-bite-arch-lower");
  auto per_arch = [&](std::string_view key, std::string_view name, std::string value) {
    return leaf::tr_args(key, {{"scan", scan_text}, {"arch", arch_text}, {std::string(name), std::move(value)}});
  };
  if (code == "rms_above_good") return per_arch("ws-bite-why-rms", "rms", mm(fit ? fit->rms_mm : 0, 2));
  if (code == "few_teeth") return per_arch("ws-bite-why-teeth", "n", std::to_string(fit ? fit->n_teeth : 0));
  if (code == "low_coherence")
    return per_arch("ws-bite-why-coherence", "share", mm(fit ? 100 * fit->coherence : 0, 0));
  if (code == "scan_ignored") return leaf::tr_args("ws-bite-why-ignored", {{"scan", scan_text}});
  if (code == "full_arch_scan") return leaf::t("ws-bite-why-full-arch");
  if (code == "one_side_only") return leaf::t("ws-bite-why-one-side");
  if (code == "front_only") return leaf::t("ws-bite-why-front-only");
  if (code == "scans_disagree") return leaf::tr_args("ws-bite-why-disagree", {{"mm", mm(reg.agreement_mm.value_or(0), 2)}});
  if (code == "interpenetration") return leaf::tr_args("ws-bite-why-penetration", {{"mm", mm(reg.penetration_mm, 2)}});
  if (code == "arches_not_in_contact")
    return leaf::tr_args("ws-bite-why-open", {{"mm", mm(-reg.opening_at_contact_mm, 2)}});
  return std::string(code);
}

}  // namespace qv_workspace::bite

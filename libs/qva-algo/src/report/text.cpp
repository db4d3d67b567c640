/*
 * Turns message keys and their arguments into Italian or English text. A key is looked up by tr
 * and its numbered placeholders are filled by substitute, with fmt_n choosing singular or plural
 * in between. note_text sends a Note's arguments down that path, and note puts a file name in
 * front when arch and stage are both set.
 */
#include "qva_algo/report/text.hpp"

#include <cstdio>

namespace qva_algo::report::text {

namespace {

// Makes one pass per argument, so "{0} of {1}" with 3 and 8 gives "3 of 8". The search resumes
// behind the inserted text, which keeps an argument that holds its own placeholder from looping.
std::string substitute(std::string_view form, const std::vector<std::string>& args) {
  std::string out(form);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string ph = "{" + std::to_string(i) + "}";
    std::string next;
    next.reserve(out.size());
    size_t pos = 0;
    for (size_t at = out.find(ph); at != std::string::npos; at = out.find(ph, pos)) {
      next.append(out, pos, at - pos);
      next += args[i];
      pos = at + ph.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

// Arch and stage must both be set, which note checks first. Upper arch, stage 0, no aligner gives
// SUP_modello_00_iniziale.stl.
std::string file_of(const Note& n) {
  const std::string p = *n.arch == anatomy::Arch::Upper ? "SUP" : "INF";
  char nn[16];
  std::snprintf(nn, sizeof nn, "%02u", static_cast<unsigned>(*n.stage));
  if (!n.aligner) return p + "_modello_" + nn + (*n.stage == 0 ? "_iniziale" : "") + ".stl";
  return p + "_allineatore_" + nn + (n.passive ? "_passivo" : "") + ".stl";
}

}  // namespace

std::string_view tr(Lang lang, std::string_view key) {
  for (const Row& r : table())
    if (r.key == key) return lang == Lang::It ? r.it : r.en;
  // An unknown key is shown as it stands.
  return key;
}

std::string fmt(Lang lang, std::string_view key, const std::vector<std::string>& args) {
  return substitute(tr(lang, key), args);
}

std::string fmt_n(Lang lang, std::string_view key, uint64_t n, const std::vector<std::string>& args) {
  std::string_view t = tr(lang, key);
  const size_t bar = t.find('|');
  // The form before the bar is for exactly 1; a count of 0 takes the form behind it.
  if (bar != std::string_view::npos) t = n == 1 ? t.substr(0, bar) : t.substr(bar + 1);
  return substitute(t, args);
}

// 1250 prints as 1.250, is trimmed to 1.25 and reads "1,25 mm" in Italian; 2000 loses its point
// too and reads "2 mm".
std::string micrometres(Lang lang, uint32_t um) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(um) / 1000.0);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  if (lang == Lang::It)
    for (char& c : s)
      if (c == '.') c = ',';
  return s + " mm";
}

std::string note_text(const Note& n, Lang lang) {
  std::vector<std::string> texts;
  std::optional<uint32_t> count;
  for (const NoteArg& a : n.args) {
    if (const auto* t = std::get_if<NoteText>(&a)) {
      texts.push_back(t->text);
    } else if (const auto* c = std::get_if<NoteCount>(&a)) {
      texts.push_back(std::to_string(c->n));
      // The first count decides singular or plural; later counts just fill their placeholders.
      if (!count) count = c->n;
    } else if (const auto* m = std::get_if<NoteMicrometres>(&a)) {
      texts.push_back(micrometres(lang, m->um));
    } else {
      texts.emplace_back(tr(lang, std::get<NoteKey>(a).key));
    }
  }
  return count ? fmt_n(lang, n.key, *count, texts) : fmt(lang, n.key, texts);
}

std::string note(const Note& n, Lang lang) {
  std::string t = note_text(n, lang);
  if (!n.arch || !n.stage) return t;
  return file_of(n) + ": " + t;
}

}  // namespace qva_algo::report::text

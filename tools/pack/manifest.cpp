// The manifest: a plain-text description of a backup set, one directive a line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "restore/codec.h"
#include "tools/pack/author.h"

namespace zv::author {
namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Words separated by blanks; "..." holds blanks, with \" and \\ inside.
bool Split(std::string_view line, std::vector<std::string>* words, std::string* err) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    // A carriage return counts as a blank, so a manifest with CR LF line ends splits like one with
    // bare LF.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string w;
    // A quoted word stops at its closing quote, so "a"b gives two words and "" gives an empty one.
    // A quote met inside a bare word is an ordinary character.
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // The backslash goes only before a quote or another backslash, so "WP\SUB" keeps its own.
        // In "A\" the last quote is taken as a character, which leaves the text unterminated.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        w += c;
      }
      if (!closed) {
        *err = "unterminated quoted text";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w += line[i++];
    }
    words->push_back(std::move(w));
  }
  return true;
}

// A name DOS can create as it stands: 8.3, characters a DOS name may hold, not a device.
bool IsDosFileName(const std::string& name) {
  // The first dot parts the name; without one, substr takes the whole name as the base.
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // Three characters of extension can still hide a second dot: A.B.C gives the extension B.C,
  // hence the extra find. ".X" fails on its empty base, "X." on a dot with nothing after it.
  if (base.empty() || base.size() > 8 || ext.size() > 3 ||
      (dot != std::string::npos && (ext.empty() || ext.find('.') != std::string::npos)))
    return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '.') continue;
    // The range test must come first: strchr would also match a zero byte, at the end of its list.
    // Bytes of 80h and up pass.
    if (b < 0x21 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) return false;
  }
  // Only the base is compared, because DOS takes CON.TXT for the device as well.
  const std::string u = Upper(base);
  for (const char* dev : {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1",
                          "LPT2", "LPT3", "CLOCK$"})
    if (u == dev) return false;
  return true;
}

bool ParseVolumeSize(const std::string& s, uint32_t* out) {
  const std::string u = Upper(s);
  // A diskette's name stands for the most whole 1024-byte blocks its free space holds
  // (1.2 MB and 1.44 MB diskettes hold an odd number of 512-byte sectors).
  if (u == "360K") *out = 362496;
  else if (u == "720K") *out = 730112;
  else if (u == "1.2M") *out = 1213440;
  else if (u == "1.44M") *out = 1457152;
  else {
    // Ten digits always fit an unsigned long long, so stoull can neither throw nor overflow here.
    // The digit test also turns away signs and blanks.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long v = std::stoull(s);
    // 0x7FFFFC00 is the last multiple of 1024 below 2 GB. So 20480 passes, while 1000 and 0 do
    // not.
    if (v == 0 || v > 0x7FFFFC00ull || v % 1024 != 0) return false;
    *out = static_cast<uint32_t>(v);
  }
  return true;
}

// w still starts with the directive, so the date is w[1] and the time w[2]. 1993-04-01 12:30 packs
// to the date 13<<9 | 4<<5 | 1 = 6785 and the time 12<<11 | 30<<5 = 25536. On failure neither
// output is written.
bool ParseStamp(const std::vector<std::string>& w, uint16_t* t, uint16_t* d) {
  int y, mo, da, h = 0, mi = 0, se = 0;
  if (w.size() < 2 || std::sscanf(w[1].c_str(), "%4d-%2d-%2d", &y, &mo, &da) != 3) return false;
  // Two fields are enough, since the seconds may be left out and then stay 0.
  if (w.size() >= 3 && std::sscanf(w[2].c_str(), "%2d:%2d:%2d", &h, &mi, &se) < 2) return false;
  // The year has seven bits counted from 1980, which makes 1980 + 127 = 2107 the last one.
  if (w.size() > 3 || y < 1980 || y > 2107 || mo < 1 || mo > 12 || da < 1 || da > 31 || h < 0 ||
      h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59)
    return false;
  *t = static_cast<uint16_t>(h << 11 | mi << 5 | se / 2);
  *d = static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | da);
  return true;
}

// Takes 0 to 2147483647, what the catalogue's signed 32-bit size can hold.
bool ParseCount(const std::string& s, int32_t* out) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::stoull(s);
  if (v > 0x7FFFFFFFull) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// The tag that a directory record's files go under: its first name, without a leading backslash.
std::string TagOf(const std::string& dir) {
  std::string s = Upper(dir);
  if (!s.empty() && s[0] == '\\') s.erase(0, 1);
  const size_t k = s.find('\\');
  // "#5\FONTS" gives "#5" and "\WP\SUB" gives "WP"; a name with no backslash left is the whole
  // tag.
  return k == std::string::npos ? s : s.substr(0, k);
}

std::string BaseName(const std::string& path) {
  const size_t k = path.find_last_of('/');
  return k == std::string::npos ? path : path.substr(k + 1);
}

}  // namespace

// Goes through the text once. The method, the stamp and the last directory stay in force for the
// file lines below them, and of several base, volume or end lines the last one counts. The first
// fault ends the parse with out partly filled, so use it only after true. Host files are not
// opened here; BuildSet does that.
bool ParseManifest(std::string_view text, std::string_view folder, Manifest* out,
                   std::string* error) {
  *out = Manifest{};
  int line = 0;
  int method = MethodBest;
  bool haveStamp = false;
  uint16_t stampT = 0, stampD = 0;
  std::string lastDir;
  size_t at = 0;
  std::vector<std::string> w;
  while (at <= text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string_view::npos) e = text.size();
    const std::string_view ln = text.substr(at, e - at);
    at = e + 1;
    ++line;
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(line) + ": " + what;
      return false;
    };
    std::string err;
    if (!Split(ln, &w, &err)) return fail(err);
    if (w.empty() || w[0][0] == '#' || w[0][0] == ';') continue;
    const std::string& k = w[0];
    ManifestItem it;
    it.Line = line;
    if (k == "base") {
      if (w.size() != 2 || w[1].empty() || w[1].size() > 8 ||
          w[1].find_first_of("./\\:*? ") != std::string::npos)
        return fail("base wants one name of 1 to 8 characters, without a dot or a path");
      out->Base = w[1];
    } else if (k == "volume") {
      if (w.size() != 2 || !ParseVolumeSize(w[1], &out->VolumeSize))
        return fail("volume wants a size in bytes that is a multiple of 1024, or 360K, 720K, 1.2M, 1.44M");
    } else if (k == "end") {
      if (w.size() != 2 || (w[1] != "padding" && w[1] != "quit"))
        return fail("end wants \"padding\" or \"quit\"");
      out->EndWithQuit = w[1] == "quit";
    } else if (k == "method") {
      if (w.size() != 2 || (method = ParseMethod(w[1])) == -2)
        return fail("method wants stored, shrunk, reduced1 to reduced4, or best");
    } else if (k == "stamp") {
      // "stamp file" switches the fixed stamp off again, and BuildSet then uses the file's own
      // time.
      if (w.size() == 2 && w[1] == "file") {
        haveStamp = false;
      } else if (ParseStamp(w, &stampT, &stampD)) {
        haveStamp = true;
      } else {
        return fail("stamp wants \"file\" or YYYY-MM-DD [HH:MM[:SS]] (1980 to 2107)");
      }
    } else if (k == "dir" || k == "askdir") {
      if (w.size() != 2 || w[1].empty() || w[1].size() > 64)
        return fail(k + " wants one directory name of 1 to 64 characters");
      it.What = k == "dir" ? ManifestItem::Directory : ManifestItem::AskDirectory;
      it.Text = w[1];
      lastDir = w[1];
      out->Items.push_back(std::move(it));
    } else if (k == "patch") {
      if (w.size() != 1) return fail("patch takes nothing");
      it.What = ManifestItem::Patch;
      out->Items.push_back(std::move(it));
    } else if (k == "M" || k == "T") {
      if (w.size() != 2 || w[1].size() > 255) return fail(k + " wants one text of at most 255 bytes (quote it)");
      it.What = ManifestItem::Note;
      it.Op = k[0];
      it.Text = w[1];
      out->Items.push_back(std::move(it));
    } else if (k == "file") {
      // The directive and the path make two words and each option adds two, so the count must be
      // even. This is also what keeps w[i + 1] below in range.
      if (w.size() < 2 || w.size() % 2 != 0) return fail("file wants a host path and pairs of options");
      it.What = ManifestItem::File;
      it.HostPath = (w[1].front() == '/' || folder.empty()) ? w[1] : std::string(folder) + "/" + w[1];
      // The default name is the last part of the path in upper case: f/a.if3 becomes A.IF3. A name
      // given with "as" is kept as written.
      it.Text = Upper(BaseName(w[1]));
      it.Method = method;
      it.HasStamp = haveStamp;
      it.Time = stampT;
      it.Date = stampD;
      bool tagGiven = false;
      for (size_t i = 2; i < w.size(); i += 2) {
        const std::string &o = w[i], &v = w[i + 1];
        if (o == "as") {
          it.Text = v;
        } else if (o == "method") {
          if ((it.Method = ParseMethod(v)) == -2)
            return fail("method wants stored, shrunk, reduced1 to reduced4, or best");
        } else if (o == "item") {
          // A catalogue entry has 124 bytes: a count and 78 bytes of tag, a count and 40 bytes of
          // description, and 4 bytes of size.
          if (v.size() > 40) return fail("an item's description holds at most 40 characters");
          it.InCatalog = true;
          it.Catalog.Description = v;
        } else if (o == "tag") {
          if (v.empty() || v.size() > 78) return fail("a tag holds 1 to 78 characters");
          it.Catalog.Tag = v;
          tagGiven = true;
        } else if (o == "size") {
          if (!ParseCount(v, &it.Catalog.Size)) return fail("size wants a number of bytes");
          it.SizeGiven = true;
        } else {
          return fail("unknown file option \"" + o + "\" (as, method, item, tag, size)");
        }
      }
      if (it.Text.empty() || it.Text.size() > 255) return fail("a member name holds 1 to 255 characters");
      // A member lands in the directory of the last directory record; a name that is a path
      // would put it elsewhere on the user's disk (or outside the directories the set names).
      if (it.Text.find_first_of("\\/:") != std::string::npos || it.Text == "." || it.Text == "..")
        return fail("a member name is a file name, not a path: \"" + it.Text +
                    "\" (use a dir directive for a subdirectory)");
      if (!IsDosFileName(it.Text))
        return fail("a member name is a DOS file name (1 to 8 characters, a dot and up to 3 more, "
                    "no blanks, not a device such as CON): \"" + it.Text + "\"");
      // Done after the option loop, because "tag" may come after "item" on the line.
      if (it.InCatalog && !tagGiven) {
        if (lastDir.empty()) return fail("an item before any directory needs a tag");
        it.Catalog.Tag = TagOf(lastDir);
      }
      out->Items.push_back(std::move(it));
    } else {
      return fail("unknown directive \"" + k + "\"");
    }
  }
  if (out->Base.empty()) {
    *error = "line " + std::to_string(line) + ": the manifest names no base (base NAME)";
    return false;
  }
  // Either every file has a catalogue item or none has. With no files at all, any stays false and
  // the check passes.
  bool any = false, all = true;
  for (const auto& i : out->Items)
    if (i.What == ManifestItem::File) {
      any |= i.InCatalog;
      all &= i.InCatalog;
    }
  if (any && !all) {
    for (const auto& i : out->Items)
      if (i.What == ManifestItem::File && !i.InCatalog) {
        *error = "line " + std::to_string(i.Line) +
                 ": every file needs an item when the set has a catalogue (one entry a member)";
        return false;
      }
  }
  return true;
}

// On a read error out keeps what was read so far, so the result must be looked at before the data.
bool ReadHostFile(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart and needs the file
  // still open.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Adds the records in manifest order, which matters: a member belongs to the directory record
// before it. The stream is cut into volumes only once it is complete.
bool BuildSet(const Manifest& m, BuiltSet* out, std::string* error) {
  *out = BuiltSet{};
  BackupStream s;
  std::vector<CatalogItem> items;
  for (const auto& it : m.Items) {
    const std::string where = "line " + std::to_string(it.Line) + ": ";
    auto fail = [&](const std::string& what) {
      *error = where + what;
      return false;
    };
    switch (it.What) {
      case ManifestItem::Directory:
      case ManifestItem::AskDirectory:
        AddDirectory(s, it.What == ManifestItem::AskDirectory, it.Text);
        break;
      case ManifestItem::Patch:
        AddPatch(s);
        break;
      case ManifestItem::Note:
        AddText(s, it.Op, it.Text);
        break;
      case ManifestItem::File: {
        struct stat st {};
        // stat follows links, so a link to a plain file is accepted. It runs before the open so
        // that a directory or a device is turned away by its type, and it supplies the time used
        // below.
        if (::stat(it.HostPath.c_str(), &st) != 0)
          return fail("cannot read " + it.HostPath + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return fail(it.HostPath + " is not a plain file");
        // This bound also lets the size fit the catalogue's signed 32-bit field.
        if (st.st_size > 0x7FFFFFFF) return fail(it.HostPath + " is larger than 2 GB");
        std::vector<uint8_t> data;
        if (!ReadHostFile(it.HostPath, &data))
          return fail("cannot read " + it.HostPath + ": " + std::strerror(errno));
        uint16_t t = it.Time, d = it.Date;
        if (!it.HasStamp) DosStamp(static_cast<int64_t>(st.st_mtime), &t, &d);
        const PackedMember pm = PackMember(data.data(), data.size(), it.Method);
        const uint32_t crc = Crc32(data.data(), data.size());
        AddMember(s, it.Text, pm, crc, static_cast<uint32_t>(data.size()), t, d);
        out->Log.push_back(it.Text + "  " + MethodName(pm.Method) + "  " + std::to_string(data.size()) +
                           " -> " + std::to_string(pm.Data.size()));
        if (it.InCatalog) {
          CatalogItem c = it.Catalog;
          // A size given in the manifest wins over the real one.
          if (!it.SizeGiven) c.Size = static_cast<int32_t>(data.size());
          items.push_back(std::move(c));
        }
        break;
      }
    }
  }
  // With a two-byte count in front, 528 entries of 124 bytes take 65474 bytes.
  if (items.size() > 528) {
    *error = "the catalogue holds at most 528 items";
    return false;
  }
  if (!CutVolumes(s, m.VolumeSize, m.EndWithQuit, &out->Volumes, error)) return false;
  out->HasCatalog = !items.empty();
  if (out->HasCatalog) out->Catalog = CatalogBytes(items);
  return true;
}

}  // namespace zv::author

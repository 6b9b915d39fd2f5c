// The sandbox's static sites: files per app, track and version, the
// outcome scripts of publishing, and the zip download (stored entries,
// no compression), streamed so that even a generated gigabyte is never
// held whole.
#include <boost/crc.hpp>

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "internal.h"

namespace vesk::sandbox {

namespace {

// Record sizes without the file name. They must equal what localHeader, centralHeader and
// endRecord write, because generatedZip computes its offsets from them.
constexpr size_t kLocalHeader = 30;
constexpr size_t kCentralHeader = 46;
constexpr size_t kEnd = 22;
// 2025-01-01 00:00 in MS-DOS form.
constexpr uint16_t kDosTime = 0;
// Years since 1980 from bit 9 up, the month in bits 5 to 8 and the day below: 45 << 9 | 1 << 5 | 1
// is 23073.
constexpr uint16_t kDosDate = ((2025 - 1980) << 9) | (1 << 5) | 1;

// Zip numbers are little-endian; writing byte by byte gives 0x1234 as 34 12 on any host.
void put16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(char((v >> (8 * i)) & 0xff));
}

uint32_t crcOf(std::string_view data) {
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

std::string localHeader(std::string_view name, uint32_t crc, uint32_t size) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, 20);  // version needed
  put16(h, 0);   // flags
  put16(h, 0);   // stored
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, crc);
  // Written twice, as compressed and as uncompressed size, which are equal for stored entries.
  // With flags 0 the size and CRC must be known before the data is sent.
  put32(h, size);
  put32(h, size);
  put16(h, uint16_t(name.size()));
  put16(h, 0);
  h += name;
  return h;
}

std::string centralHeader(std::string_view name, uint32_t crc, uint32_t size, uint32_t offset) {
  std::string h;
  put32(h, 0x02014b50);
  put16(h, 20);  // made by
  put16(h, 20);  // needed
  put16(h, 0);
  put16(h, 0);
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, crc);
  put32(h, size);
  put32(h, size);
  put16(h, uint16_t(name.size()));
  put16(h, 0);  // extra
  put16(h, 0);  // comment
  put16(h, 0);  // disk
  put16(h, 0);  // internal attributes
  put32(h, 0);  // external attributes
  // Where the entry's local header starts, counted from the start of the archive.
  put32(h, offset);
  h += name;
  return h;
}

std::string endRecord(size_t entries, uint32_t centralSize, uint32_t centralOffset) {
  std::string h;
  put32(h, 0x06054b50);
  put16(h, 0);
  put16(h, 0);
  // The count for this disk and the total count; the archive is a single disk, so they are the
  // same.
  put16(h, uint16_t(entries));
  put16(h, uint16_t(entries));
  put32(h, centralSize);
  put32(h, centralOffset);
  put16(h, 0);
  return h;
}

class stringBody final : public BodySource {
 public:
  explicit stringBody(std::string s) : s_(std::move(s)) {}
  uint64_t Size() const override { return s_.size(); }
  size_t Read(uint64_t offset, char* buf, size_t cap) override {
    // Tested first because the subtraction below is unsigned and would wrap for an offset past the
    // end.
    if (offset >= s_.size()) return 0;
    size_t n = std::min<uint64_t>(cap, s_.size() - offset);
    std::memcpy(buf, s_.data() + offset, n);
    return n;
  }

 private:
  std::string s_;
};

// Entries "blob/NNNNNN.bin" of the same 1 MiB of noise: one CRC for all,
// and every byte computed from its offset.
class generatedZip final : public BodySource {
 public:
  static constexpr size_t kBlock = 1 << 20;
  // The length of "blob/NNNNNN.bin": 5 + 6 + 4. The layout holds only while name() gives exactly
  // this many characters.
  static constexpr size_t kName = 15;
  static constexpr uint64_t kEntry = kLocalHeader + kName + kBlock;
  static constexpr uint64_t kCentral = kCentralHeader + kName;

  // At least one entry and at most 4000, which keeps names at six digits and the archive at about
  // 4.19 billion bytes, within 32-bit offsets. A request for 1 GiB gives 1023 entries of 1048621
  // bytes.
  explicit generatedZip(uint64_t bytes) : entries_(std::clamp<uint64_t>(bytes / kEntry, 1, 4000)), block_(kBlock, '\0') {
    // The start is fixed, so every instance makes the same bytes. It must not be zero, as shifts
    // and xors would then give only zeros.
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (size_t i = 0; i < kBlock; i++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      block_[i] = char(x);
    }
    crc_ = crcOf(block_);
  }
  uint64_t Size() const override { return entries_ * (kEntry + kCentral) + kEnd; }
  // Each turn finds the record that holds offset, builds it if it is a header, and copies what is
  // left of it or what fits. A read of 100 bytes at 1048621 takes the 45-byte header of entry 1,
  // then 55 bytes of noise. Zero is returned past the end.
  size_t Read(uint64_t offset, char* buf, size_t cap) override {
    size_t done = 0;
    while (done < cap && offset < Size()) {
      std::string_view part;
      std::string made;
      uint64_t within;
      if (offset < entries_ * kEntry) {
        uint64_t i = offset / kEntry;
        within = offset % kEntry;
        if (within < kLocalHeader + kName) {
          made = localHeader(name(i), crc_, kBlock);
          part = made;
        } else {
          part = block_;
          // Makes the position relative to the data, which starts after the header and name.
          within -= kLocalHeader + kName;
        }
      } else if (offset < entries_ * (kEntry + kCentral)) {
        uint64_t at = offset - entries_ * kEntry;
        uint64_t i = at / kCentral;
        within = at % kCentral;
        made = centralHeader(name(i), crc_, kBlock, uint32_t(i * kEntry));
        part = made;
      } else {
        within = offset - entries_ * (kEntry + kCentral);
        made = endRecord(entries_, uint32_t(entries_ * kCentral), uint32_t(entries_ * kEntry));
        part = made;
      }
      size_t n = std::min<uint64_t>(cap - done, part.size() - within);
      std::memcpy(buf + done, part.data() + within, n);
      done += n;
      offset += n;
    }
    return done;
  }

 private:
  static std::string name(uint64_t i) { return Format("blob/{:06d}.bin", i); }
  uint64_t entries_;
  std::string block_;
  uint32_t crc_ = 0;
};

}  // namespace

std::string ZipOf(const StaticSites::Files& files) {
  std::string out, central;
  for (const auto& [path, bytes] : files) {
    uint32_t crc = crcOf(bytes);
    // The central record is made before the local one is appended, while out.size() is still the
    // entry's offset. After a first file "a" of 3 bytes the second starts at 30 + 1 + 3 = 34.
    central += centralHeader(path, crc, uint32_t(bytes.size()), uint32_t(out.size()));
    out += localHeader(path, crc, uint32_t(bytes.size()));
    out += bytes;
  }
  // Taken before the central directory is appended, since the end record must say where it begins.
  uint32_t centralOffset = uint32_t(out.size());
  out += central;
  out += endRecord(files.size(), uint32_t(central.size()), centralOffset);
  return out;
}

std::shared_ptr<BodySource> GeneratedZip(uint64_t bytes) { return std::make_shared<generatedZip>(bytes); }

void StaticSites::Seed(const std::string& app, const std::string& track, Files files, int64_t number) {
  versions_[{app, track}].push_back(Version{number, std::move(files), "deployed", ""});
  // The maximum lets versions be seeded in any order and still makes the next published number
  // higher than all of them.
  latest_[app] = std::max(latest_[app], number);
}

const StaticSites::Version* StaticSites::Newest(const std::string& app, const std::string& track) const {
  auto it = versions_.find({app, track});
  if (it == versions_.end() || it->second.empty()) return nullptr;
  // The last one added, which after seeding out of order need not have the highest number.
  return &it->second.back();
}

// Looks in one track only, so a number published on another track of the same app gives null.
const StaticSites::Version* StaticSites::Find(const std::string& app, const std::string& track, int64_t number) const {
  auto it = versions_.find({app, track});
  if (it == versions_.end()) return nullptr;
  for (const Version& v : it->second) {
    if (v.number == number) return &v;
  }
  return nullptr;
}

const StaticSites::Version& StaticSites::Publish(const std::string& app, const std::string& track, Files files) {
  std::sort(files.begin(), files.end());
  Version v;
  // Counted per app across its tracks: after version 3 on one track, a publish on another is
  // version 4.
  v.number = ++latest_[app];
  v.files = std::move(files);
  if (!publish_.empty()) {
    PublishScript& s = publish_.front();
    v.status = s.status;
    v.message = s.message;
    // A script with times 2 serves two publishes and then makes way for the next. With times 0 or
    // less it stays until ResetScripts. Status and message are copied before erase ends the life
    // of s.
    if (s.times > 0 && --s.times == 0) publish_.erase(publish_.begin());
  }
  auto& list = versions_[{app, track}];
  // The version is stored and uses up its number whatever status the script gave it.
  list.push_back(std::move(v));
  return list.back();
}

HttpResponse StaticSites::Download(const std::string& appSlug, const Version& v) const {
  HttpResponse r;
  r.Set("Content-Type", "application/zip");
  std::string disposition = download_.disposition.value_or(
      Format("attachment; filename=\"{}-v{}.zip\"", appSlug, v.number));
  // A script that sets an empty disposition leaves the header out; one that sets none gets the
  // default file name.
  if (!disposition.empty()) r.Set("Content-Disposition", disposition);
  StreamedBody body;
  // A scripted size replaces the version's own files; otherwise the whole zip is built in memory
  // first.
  body.source = download_.generatedBytes > 0 ? GeneratedZip(download_.generatedBytes)
                                             : std::make_shared<stringBody>(ZipOf(v.files));
  body.cutAfter = download_.cutAfter;
  body.pause = download_.pause;
  if (body.pause.count() > 0) body.piece = 16 * 1024;
  r.stream = std::move(body);
  return r;
}

// Drops scripted outcomes only; versions and their numbering stay.
void StaticSites::ResetScripts() {
  download_ = DownloadScript{};
  publish_.clear();
}

}  // namespace vesk::sandbox

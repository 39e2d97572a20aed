// The update service's notices as the tray reads them from its pipe: one reference-counted object per notice,
// of one of six kinds, each with the task it concerns (product code and path) and the kind's own fields, and
// the observer each kind calls its operation of.
//
// parse_notice reads one notice's XML text: the root element names the kind; Task with Product and Path must be
// there exactly once; the kind's own elements must be there exactly once too, except Version (CheckComplete) and
// LocalPath (DownloadComplete), which the writer leaves out when empty and which then read as empty. A number
// that is not one (or is out of range) fails the notice. Failures throw replay::exception_w ("Bad input data,
// unknown tag: %s") or xml::BadXml ("Couldn't select node", "Bad number in %s").
//
// A notice is built and read on the listener's thread, then handed over (one reference) to the window thread,
// which calls accept; its fields are not changed after the hand-over.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "foundation/reference_counting.h"

namespace CommonUpdate {

class Observer;

class Notice : public replay::reference_counting::base<Notice> {
 public:
  ~Notice() override = default;
  virtual void accept(Observer& observer) const = 0;
  virtual std::wstring name() const = 0;
  virtual Notice* clone() const = 0;
  // Appends the kind's own fields to the node (numbers in decimal; Version and LocalPath only when not empty).
  virtual void write(pugi::xml_node& node) const = 0;
  // Reads the kind's own fields from the notice's root element.
  virtual void read(const pugi::xml_node& root) = 0;

  std::wstring Product;
  std::wstring Path;
};

using notice_ptr = replay::reference_counting::strong_ptr<Notice>;

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void on_idle(const Notice&) {}
  virtual void on_working(const Notice&) {}
  virtual void on_progress(const Notice&, std::uint64_t /*downloaded*/, std::uint64_t /*total*/) {}
  // date: an OLE automation date (local time); date_valid false when the notice had none that reads.
  virtual void on_check_complete(const Notice&, double /*date*/, bool /*date_valid*/, const std::wstring& /*version*/) {
  }
  virtual void on_download_complete(const Notice&, const std::wstring& /*local_path*/) {}
  virtual void on_error(const Notice&, std::int32_t /*code*/) {}
};

class IdleNotice : public Notice {
 public:
  void accept(Observer& o) const override { o.on_idle(*this); }
  std::wstring name() const override { return L"Idle"; }
  Notice* clone() const override { return new IdleNotice(*this); }
  void write(pugi::xml_node&) const override {}
  void read(const pugi::xml_node&) override {}
};

class WorkingNotice : public Notice {
 public:
  void accept(Observer& o) const override { o.on_working(*this); }
  std::wstring name() const override { return L"Working"; }
  Notice* clone() const override { return new WorkingNotice(*this); }
  void write(pugi::xml_node&) const override {}
  void read(const pugi::xml_node&) override {}
};

class ProgressNotice : public Notice {
 public:
  void accept(Observer& o) const override { o.on_progress(*this, Downloaded, Total); }
  std::wstring name() const override { return L"Progress"; }
  Notice* clone() const override { return new ProgressNotice(*this); }
  void write(pugi::xml_node& node) const override;
  void read(const pugi::xml_node& root) override;

  std::uint64_t Downloaded = 0;
  std::uint64_t Total = 0;
};

class CheckCompleteNotice : public Notice {
 public:
  CheckCompleteNotice();  // Date: now, local time
  void accept(Observer& o) const override { o.on_check_complete(*this, Date, DateValid, Version); }
  std::wstring name() const override { return L"CheckComplete"; }
  Notice* clone() const override { return new CheckCompleteNotice(*this); }
  void write(pugi::xml_node& node) const override;
  void read(const pugi::xml_node& root) override;

  double Date = 0;
  bool DateValid = false;
  std::wstring Version;
};

class DownloadCompleteNotice : public Notice {
 public:
  void accept(Observer& o) const override { o.on_download_complete(*this, LocalPath); }
  std::wstring name() const override { return L"DownloadComplete"; }
  Notice* clone() const override { return new DownloadCompleteNotice(*this); }
  void write(pugi::xml_node& node) const override;
  void read(const pugi::xml_node& root) override;

  std::wstring LocalPath;
};

class ErrorNotice : public Notice {
 public:
  void accept(Observer& o) const override { o.on_error(*this, Code); }
  std::wstring name() const override { return L"Error"; }
  Notice* clone() const override { return new ErrorNotice(*this); }
  void write(pugi::xml_node& node) const override;
  void read(const pugi::xml_node& root) override;

  std::int32_t Code = 0;
};

// One prototype of each kind by its element name. Used by one thread.
class notice_factory {
 public:
  notice_factory();
  // The prototype of the kind, or null.
  Notice* prototype(const std::wstring& name);

 private:
  std::map<std::wstring, std::unique_ptr<Notice>> prototypes_;
};

void read_common_fields(Notice& notice, const pugi::xml_node& root);
notice_ptr parse_notice(notice_factory& factory, const std::wstring& text);
// The notice as the service writes it (for tests and logs).
std::wstring write_notice(const Notice& notice);

}  // namespace CommonUpdate

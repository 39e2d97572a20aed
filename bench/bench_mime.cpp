// Throughput of the MIME model (replay::internet::message2): reading and writing a corpus of generated messages
// of the shapes mail clients send (text with an html alternative, base64 attachments, nested multiparts,
// quoted-printable bodies, encoded-word headers), beside GMime 3 on the same corpus.
//
// Comparable work on both sides: reading = building the tree and undoing every part's transfer encoding;
// writing = producing the message text of a parsed, unchanged tree. "WriteChanged" changes every text part
// first, so that our writer must encode those parts anew (GMime has no equivalent step here).
// Bytes processed are the corpus bytes, so the MB/s figures of the two libraries compare directly.
// The heap runs with glibc's default settings, as the add-in's host would. BM_ParseRatio and BM_WriteRatio time
// both libraries on the same messages in one loop and report "speed_vs_gmime" (GMime's time / ours: above 1 is
// faster than GMime).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mailaddin/mime/codings.h"
#include "mailaddin/mime/entity.h"

#ifdef HAVE_GMIME
#include <gmime/gmime.h>
#endif
#include <chrono>

namespace m = replay::internet::message2;

namespace {

// Joins the lines with a CRLF after each one and reserves the exact length first; {"ab", "c"}
// reserves 7 and gives "ab\r\nc\r\n".
std::string lines_of(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// Builds the body with the library's own base64 line encoder; finish() is called before the lines
// are joined, so whatever it emits at the end is included.
std::string base64_body(const std::string& bytes) {
  std::vector<std::string> lines;
  m::base64_line_encoder encoder(lines);
  encoder.put(bytes);
  encoder.finish();
  return lines_of(lines);
}

std::string qp_body(const std::string& bytes) {
  std::vector<std::string> lines;
  m::qp_line_encoder encoder(lines);
  encoder.put(bytes);
  encoder.finish();
  return lines_of(lines);
}

// Every random choice, whether word picks, tags, sizes or binary bytes, draws from one mt19937, so
// the same seed and the same call order give the same corpus; adding or moving a call shifts every
// later message.
class generator {
 public:
  explicit generator(unsigned seed) : random_(seed) {}

  // Produces count words separated by spaces, with CRLF instead of a space before word 14, 28 and
  // so on, plus a final CRLF; with accents, each word has a one-in-five chance of coming from the
  // accented list, and that extra draw is made only when accents is true.
  std::string words(std::size_t count, bool accents) {
    static const char* const plain[] = {"the",     "report",  "meeting", "friday",  "attached", "please", "review",
                                        "numbers", "quarter", "thanks",  "regards", "project",  "update", "team"};
    // The literals are split wherever a hex escape would otherwise absorb a following letter that
    // is also a hex digit.
    static const char* const accented[] = {
        "Gr\xc3\xbc\xc3\x9f"
        "e",
        "M\xc3\xbcnchen",
        "caf\xc3\xa9",
        "\xc3\xa9t\xc3\xa9",
        "na\xc3\xafve",
        "\xc3\x9c"
        "bersicht"};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += (i % 14 == 0) ? "\r\n" : " ";
      if (accents && pick(5) == 0)
        out += accented[pick(std::size(accented))];
      else
        out += plain[pick(std::size(plain))];
    }
    return out + "\r\n";
  }

  // Each byte is the low eight bits of one draw.
  std::string binary(std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random_() & 0xFF);
    return out;
  }

  // Returns the header block without the blank line that ends it; the Received field is folded
  // onto tab-indented continuation lines, and only the subject, the type and the Message-ID vary.
  std::string headers(const std::string& subject, const std::string& type) {
    return "From: =?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.de>\r\n"
           "To: Team <team@example.de>, \"Alice Example\" <alice@example.com>\r\n"
           "Subject: " +
           subject +
           "\r\n"
           "Date: Mon, 3 Jun 2024 10:00:00 +0200\r\n"
           "Message-ID: <" +
           std::to_string(random_()) +
           "@example.de>\r\n"
           "Received: from mail.example.de (mail.example.de [192.0.2.1])\r\n"
           "\tby mx.example.com with ESMTPS id 12345\r\n"
           "\tfor <team@example.de>; Mon, 3 Jun 2024 10:00:01 +0200\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: " +
           type + "\r\n";
  }

  // text/plain and text/html alternatives, quoted-printable.
  std::string alternative(std::size_t words_count) {
    // The plain part and the html part carry the same accented text, and both are quoted-printable
    // encoded.
    const std::string text = words(words_count, true);
    std::string html = "<html><body><p>" + text + "</p></body></html>\r\n";
    return "Content-Type: multipart/alternative; boundary=\"alt_" + tag() + "\"\r\n\r\n" + "--alt_" + last_tag_ +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           qp_body(text) + "--alt_" + last_tag_ +
           "\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           qp_body(html) + "--alt_" + last_tag_ + "--\r\n";
  }

  std::string attachment(std::size_t size) {
    return "Content-Type: application/octet-stream; name=\"=?utf-8?Q?Bericht_=C3=9Cbersicht_" + tag() +
           ".bin?=\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
           " filename=\"=?utf-8?Q?Bericht_=C3=9Cbersicht_" +
           last_tag_ + ".bin?=\"\r\n\r\n" + base64_body(binary(size));
  }

  // Shapes 0 to 2 build multipart messages; any other value gives a single quoted-printable part.
  std::string message(int shape) {
    const std::string subject = "=?utf-8?B?w5xiZXJzaWNodCBkZXIgV29jaGU=?= " + words(4, false).substr(0, 20);
    switch (shape) {
      case 0: {  // text + html alternative
        const std::string alt = alternative(300 + pick(600));
        // alternative() begins with "Content-Type: ", which is 14 characters, so substr(14, split
        // - 14) is the type value up to the first blank line and becomes the message's
        // Content-Type, while substr(split) keeps the blank line and the parts.
        const std::size_t split = alt.find("\r\n\r\n");
        return headers(subject, alt.substr(14, split - 14)) + alt.substr(split);
      }
      case 1: {  // mixed: alternative + two base64 attachments
        const std::string b = "mix_" + tag();
        // Attachment sizes before encoding are 20,000 to 169,999 bytes for the first and 5,000 to
        // 34,999 bytes for the second.
        return headers(subject, "multipart/mixed; boundary=\"" + b + "\"") + "\r\n--" + b + "\r\n" + alternative(200) +
               "--" + b + "\r\n" + attachment(20000 + pick(150000)) + "--" + b + "\r\n" +
               attachment(5000 + pick(30000)) + "--" + b + "--\r\n";
      }
      case 2: {  // nested: mixed > related > alternative + inline image, plus an attachment
        const std::string outer = "out_" + tag(), related = "rel_" + tag();
        // The outer multipart has preamble text before its first boundary, and the related part
        // holds the alternative together with a base64 image.
        return headers(subject, "multipart/mixed; boundary=\"" + outer + "\"") +
               "\r\nThis is a multi-part message.\r\n--" + outer + "\r\nContent-Type: multipart/related; boundary=\"" +
               related + "\"\r\n\r\n--" + related + "\r\n" + alternative(400) + "--" + related +
               "\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               base64_body(binary(8000 + pick(20000))) + "--" + related + "--\r\n--" + outer + "\r\n" +
               attachment(10000 + pick(60000)) + "--" + outer + "--\r\n";
      }
      default: {  // long quoted-printable text in iso-8859-1
        std::string text = words(1500 + pick(3000), false);
        // Every 37th byte, starting at index 0, becomes a byte above 127, so the quoted-printable
        // encoder has to escape it.
        for (std::size_t i = 0; i < text.size(); i += 37) text[i] = '\xe9';
        return headers(subject, "text/plain; charset=iso-8859-1") +
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qp_body(text);
      }
    }
  }

 private:
  // Reduces one draw modulo n, so n must be nonzero; every caller passes a positive constant or a
  // list size.
  std::size_t pick(std::size_t n) { return random_() % n; }
  // Stores the number in last_tag_ and returns it as text, a value from 0 to 999999.
  std::string tag() { return last_tag_ = std::to_string(random_() % 1000000); }
  std::mt19937 random_;
  std::string last_tag_;
};

// bytes is the sum of the message sizes, and every MB/s figure is computed from it.
struct corpus {
  std::vector<std::string> messages;
  std::int64_t bytes = 0;
};

// Built once, on first use, by a function-local static; the fixed seed and i % 4 give the same 48
// messages on every run, 12 of each shape.
const corpus& the_corpus() {
  static const corpus c = [] {
    corpus made;
    generator g(20240603);
    for (int i = 0; i < 48; ++i) {
      made.messages.push_back(g.message(i % 4));
      made.bytes += static_cast<std::int64_t>(made.messages.back().size());
    }
    return made;
  }();
  return c;
}

// Each parsed tree is destroyed at the end of its expression, so tree teardown is timed together
// with parsing.
void BM_Parse(benchmark::State& state) {
  const corpus& c = the_corpus();
  for (auto _ : state)
    for (const auto& text : c.messages) benchmark::DoNotOptimize(m::entity::parse(text));
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The trees are parsed once before timing starts; bytes processed are the input corpus bytes, not
// the length of the written text.
void BM_Write(benchmark::State& state) {
  const corpus& c = the_corpus();
  std::vector<std::unique_ptr<m::entity>> trees;
  for (const auto& text : c.messages) trees.push_back(m::entity::parse(text));
  for (auto _ : state)
    for (const auto& tree : trees) benchmark::DoNotOptimize(tree->serialise_text());
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

void BM_WriteChanged(benchmark::State& state) {
  const corpus& c = the_corpus();
  std::vector<std::unique_ptr<m::entity>> trees;
  for (const auto& text : c.messages) {
    trees.push_back(m::entity::parse(text));
    // Each matching text part gets a wide-string prefix once, before timing, so every iteration
    // writes the same changed trees.
    for (m::entity* part : trees.back()->find_parts("text/", true)) part->set_text(L"Warning.\r\n" + part->get_text());
  }
  for (auto _ : state)
    for (const auto& tree : trees) benchmark::DoNotOptimize(tree->serialise_text());
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_WriteChanged)->Unit(benchmark::kMillisecond);

// Writing back an entity with state.range(0) header lines (set by the program: a message read may have a thousand
// at most), through both of the writer's outputs. The time per header line must stay flat as the count grows.
std::unique_ptr<m::entity> many_headers(std::int64_t count) {
  // Builds an entity that has only headers, each holding one raw line made from its name and
  // value.
  auto e = std::make_unique<m::entity>();
  for (std::int64_t i = 0; i < count; ++i) {
    m::header h;
    h.name = "Received";
    h.value = "from relay" + std::to_string(i) + ".example.com by mx.example.com";
    h.raw_lines = {h.name + ": " + h.value};
    e->headers.push_back(std::move(h));
  }
  return e;
}

// Items are header lines, so the reported rate per item stays constant if writing scales linearly
// with their count.
void BM_WriteManyHeaderLines(benchmark::State& state) {
  const auto tree = many_headers(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tree->serialise());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteManyHeaderLines)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same trees are written through serialise_text instead of serialise.
void BM_WriteTextManyHeaderLines(benchmark::State& state) {
  const auto tree = many_headers(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tree->serialise_text());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteTextManyHeaderLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reading a message whose header block is at the limit, and one that passes it (refused at its 1,001st field).
void BM_ParseHeaderBlock(benchmark::State& state) {
  // Adds one Received line per count, then the blank line and a body; only header_limit is caught,
  // so a refused parse and its throw are both timed, while any other exception still ends the run.
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    text += "Received: from relay" + std::to_string(i) + ".example.com by mx.example.com\r\n";
  text += "\r\nbody\r\n";
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(m::entity::parse(text));
    } catch (const m::header_limit&) {
    }
  }
}
BENCHMARK(BM_ParseHeaderBlock)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

#ifdef HAVE_GMIME

// Each GMime benchmark holds its own function-local static of this type, so g_mime_init runs once
// for each such benchmark, on its first run.
struct gmime_init {
  gmime_init() { g_mime_init(); }
};

// The caller owns the returned message and releases it with g_object_unref; the parser and stream
// references taken here are dropped before returning.
GMimeMessage* gmime_parse(const std::string& text) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  return message;
}

// Callback for g_mime_message_foreach that decodes only leaf parts and writes their decoded
// content to a stream that discards it.
void decode_part(GMimeObject*, GMimeObject* part, gpointer null_stream) {
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content) g_mime_data_wrapper_write_to_stream(content, static_cast<GMimeStream*>(null_stream));
}

void BM_GMime_Parse(benchmark::State& state) {
  static gmime_init init;
  const corpus& c = the_corpus();
  // One discarding stream serves every message in every iteration.
  GMimeStream* null_stream = g_mime_stream_null_new();
  for (auto _ : state) {
    for (const auto& text : c.messages) {
      GMimeMessage* message = gmime_parse(text);
      // The subject is read so that the result of the header parse is used.
      benchmark::DoNotOptimize(g_mime_message_get_subject(message));
      g_mime_message_foreach(message, decode_part, null_stream);
      g_object_unref(message);
    }
  }
  g_object_unref(null_stream);
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_GMime_Parse)->Unit(benchmark::kMillisecond);

void BM_GMime_Write(benchmark::State& state) {
  static gmime_init init;
  const corpus& c = the_corpus();
  std::vector<GMimeMessage*> messages;
  for (const auto& text : c.messages) messages.push_back(gmime_parse(text));
  for (auto _ : state) {
    for (GMimeMessage* message : messages) {
      // A fresh memory stream is used for each message, and its length is read so the write is not
      // optimised away.
      GMimeStream* out = g_mime_stream_mem_new();
      g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out);
      benchmark::DoNotOptimize(g_mime_stream_length(out));
      g_object_unref(out);
    }
  }
  for (GMimeMessage* message : messages) g_object_unref(message);
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_GMime_Write)->Unit(benchmark::kMillisecond);

using bench_clock = std::chrono::steady_clock;

// Divides GMime's time by ours, counting a zero time on our side as one tick; 300 ticks against
// 150 gives 2.0.
double speed_ratio(bench_clock::duration gmime, bench_clock::duration ours) {
  return static_cast<double>(gmime.count()) / static_cast<double>(ours.count() ? ours.count() : 1);
}

// Message by message, ours then GMime's, so that both see the same heap and the same machine load.
void BM_ParseRatio(benchmark::State& state) {
  static gmime_init init;
  const corpus& c = the_corpus();
  GMimeStream* null_stream = g_mime_stream_null_new();
  bench_clock::duration ours{}, theirs{};
  for (auto _ : state) {
    for (const auto& text : c.messages) {
      auto t0 = bench_clock::now();
      // The returned tree is destroyed before t1 is taken, so our time includes teardown, just as
      // GMime's time includes g_object_unref.
      benchmark::DoNotOptimize(m::entity::parse(text));
      auto t1 = bench_clock::now();
      GMimeMessage* message = gmime_parse(text);
      benchmark::DoNotOptimize(g_mime_message_get_subject(message));
      g_mime_message_foreach(message, decode_part, null_stream);
      g_object_unref(message);
      ours += t1 - t0;
      theirs += bench_clock::now() - t1;
    }
  }
  g_object_unref(null_stream);
  // Only the ratio counter is reported here; no bytes processed are set.
  state.counters["speed_vs_gmime"] = speed_ratio(theirs, ours);
}
BENCHMARK(BM_ParseRatio)->Unit(benchmark::kMillisecond);

void BM_WriteRatio(benchmark::State& state) {
  static gmime_init init;
  const corpus& c = the_corpus();
  std::vector<std::unique_ptr<m::entity>> trees;
  std::vector<GMimeMessage*> messages;
  // Both libraries parse every message before timing starts, so only writing is compared.
  for (const auto& text : c.messages) {
    trees.push_back(m::entity::parse(text));
    messages.push_back(gmime_parse(text));
  }
  bench_clock::duration ours{}, theirs{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < trees.size(); ++i) {
      auto t0 = bench_clock::now();
      benchmark::DoNotOptimize(trees[i]->serialise_text());
      auto t1 = bench_clock::now();
      GMimeStream* out = g_mime_stream_mem_new();
      g_mime_object_write_to_stream(GMIME_OBJECT(messages[i]), nullptr, out);
      benchmark::DoNotOptimize(g_mime_stream_length(out));
      g_object_unref(out);
      ours += t1 - t0;
      theirs += bench_clock::now() - t1;
    }
  }
  for (GMimeMessage* message : messages) g_object_unref(message);
  state.counters["speed_vs_gmime"] = speed_ratio(theirs, ours);
}
BENCHMARK(BM_WriteRatio)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();

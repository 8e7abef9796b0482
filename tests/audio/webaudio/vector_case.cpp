/*
 * Turns a JSON description into an engine graph, renders it offline and measures the result
 * against stored samples. loadCase reads the description and the expected samples, renderCase
 * hands the description to a GraphBuilder and renders, and compare reduces the two sample lists to
 * a verdict. The builder keeps its nodes and parameters by id, so a second part of the graph,
 * added while rendering is suspended, can refer to nodes of the first. Malformed input is reported
 * by exceptions, not by a failed comparison.
 */
#include "tests/audio/webaudio/vector_case.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "audio/webaudio/offline_audio_context.h"

namespace kelvane::conformance {

using nlohmann::json;
using namespace kelvane::audio;

namespace {

// The file is raw floats in the machine's own byte order, without a header. A file that is too
// short is an error; samples beyond the requested frames are ignored.
std::vector<float> readF32(const std::filesystem::path& path, std::size_t frames) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot open");
  std::vector<float> samples(frames);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(frames * sizeof(float)));
  if (static_cast<std::size_t>(in.gcount()) != frames * sizeof(float))
    throw std::runtime_error(path.string() + ": shorter than " + std::to_string(frames) + " frames");
  return samples;
}

// Gives sample i of n. The saw has a period of 480 frames and runs from -1 at i = 0 through 0 at i
// = 240 to just under 1 at i = 479; the ramp likewise stops short of 1, at (n - 1) / n.
float fill(const std::string& kind, std::size_t i, std::size_t n) {
  if (kind == "saw") return 2.0f * static_cast<float>(i % 480) / 480.0f - 1.0f;
  if (kind == "ones") return 1.0f;
  if (kind == "ramp") return static_cast<float>(i) / static_cast<float>(n);
  if (kind == "impulse") return i == 0 ? 1.0f : 0.0f;
  throw std::runtime_error("unknown fill \"" + kind + "\"");
}

class GraphBuilder {
 public:
  explicit GraphBuilder(OfflineAudioContext& context) : context_(context) {}

  // Nodes come first because automation and connections look them up by id. A list that is absent
  // counts as empty, so a late part may hold only automation, for example.
  void build(const json& part) {
    for (const json& n : part.value("nodes", json::array())) makeNode(n);
    for (const json& a : part.value("automation", json::array())) automate(a);
    for (const json& c : part.value("connections", json::array())) connect(c);
  }

 private:
  void makeNode(const json& n) {
    const std::string id = n.at("id");
    const std::string type = n.at("type");
    if (type == "oscillator") {
      const std::string wave = n.at("wave");
      OscillatorOptions o;
      o.frequency = n.at("frequency").get<float>();
      if (wave == "cosine") {
        // Index 0 is the constant term and index 1 the fundamental; a real part of 1 there gives a
        // cosine, which the built-in types do not offer.
        const float real[] = {0, 1}, imag[] = {0, 0};
        o.periodicWave = context_.createPeriodicWave(real, imag);
      } else {
        o.type = oscillatorTypeFromString(wave);
      }
      auto osc = context_.createOscillator(o);
      // Start must precede stop, since the engine rejects stopping a source that has not been
      // started.
      if (n.contains("start")) osc->start(n["start"].get<double>());
      if (n.contains("stop")) osc->stop(n["stop"].get<double>());
      nodes_[id] = osc;
      // A raw pointer is enough: nodes_ shares ownership of the node for as long as the builder
      // exists.
      params_[id]["frequency"] = &osc->frequency();
    } else if (type == "buffer") {
      const float rate = context_.sampleRate();
      // A length in seconds is rounded to the nearest frame, because a product that lands just
      // under a whole number would lose a frame by truncation. 0.01 s at 48000 Hz gives 480
      // frames.
      const std::size_t frames = n.contains("frames")
                                     ? n["frames"].get<std::size_t>()
                                     : static_cast<std::size_t>(std::llround(n.at("seconds").get<double>() * rate));
      auto buffer = context_.createBuffer(1, frames, rate);
      auto data = buffer->getChannelData(0);
      const std::string kind = n.at("fill");
      for (std::size_t i = 0; i < frames; ++i) data[i] = fill(kind, i, frames);
      auto src = context_.createBufferSource({buffer, n.value("loop", false)});
      if (n.contains("start")) {
        if (n.contains("offset")) src->start(n["start"].get<double>(), n["offset"].get<double>());
        else src->start(n["start"].get<double>());
      }
      if (n.contains("stop")) src->stop(n["stop"].get<double>());
      nodes_[id] = src;
    } else if (type == "gain") {
      auto g = context_.createGain({n.value("gain", 1.0f)});
      nodes_[id] = g;
      params_[id]["gain"] = &g->gain();
    } else if (type == "biquad") {
      // Fields missing from the JSON leave the engine's own defaults in place; the compressor
      // below does the same by passing each default to value().
      BiquadFilterOptions o;
      o.type = biquadFilterTypeFromString(n.at("filter").get<std::string>());
      if (n.contains("frequency")) o.frequency = n["frequency"].get<float>();
      if (n.contains("Q")) o.Q = n["Q"].get<float>();
      auto f = context_.createBiquadFilter(o);
      nodes_[id] = f;
      params_[id]["frequency"] = &f->frequency();
      params_[id]["Q"] = &f->Q();
    } else if (type == "compressor") {
      DynamicsCompressorOptions o;
      o.threshold = n.value("threshold", o.threshold);
      o.knee = n.value("knee", o.knee);
      o.ratio = n.value("ratio", o.ratio);
      o.attack = n.value("attack", o.attack);
      o.release = n.value("release", o.release);
      auto c = context_.createDynamicsCompressor(o);
      nodes_[id] = c;
      params_[id] = {{"threshold", &c->threshold()}, {"knee", &c->knee()}, {"ratio", &c->ratio()},
                     {"attack", &c->attack()}, {"release", &c->release()}};
    } else {
      throw std::runtime_error("unknown node type \"" + type + "\"");
    }
  }

  AudioNode& node(const std::string& id) {
    if (id == "destination") return *context_.destination();
    auto it = nodes_.find(id);
    if (it == nodes_.end()) throw std::runtime_error("no node \"" + id + "\"");
    return *it->second;
  }

  void automate(const json& a) {
    const std::string id = a.at(0), param = a.at(1), method = a.at(2);
    auto pit = params_.find(id);
    // Both levels are checked before operator[] is used below, which would otherwise insert a null
    // pointer for an unknown parameter and then dereference it.
    if (pit == params_.end() || !pit->second.count(param))
      throw std::runtime_error("no param " + id + "." + param);
    AudioParam& p = *pit->second[param];
    // Arguments follow the id, parameter and method, so they begin at index 3: ["g", "gain",
    // "setTargetAtTime", 0, 0.1, 0.02] means target 0, start 0.1 and time constant 0.02. For
    // cancelScheduledValues index 3 is the time.
    auto num = [&](std::size_t i) { return a.at(i).get<double>(); };
    if (method == "setValueAtTime") p.setValueAtTime(static_cast<float>(num(3)), num(4));
    else if (method == "linearRampToValueAtTime") p.linearRampToValueAtTime(static_cast<float>(num(3)), num(4));
    else if (method == "setTargetAtTime") p.setTargetAtTime(static_cast<float>(num(3)), num(4), num(5));
    else if (method == "cancelScheduledValues") p.cancelScheduledValues(num(3));
    else throw std::runtime_error("unknown automation method \"" + method + "\"");
  }

  void connect(const json& c) {
    AudioNode& from = node(c.at(0));
    std::shared_ptr<AudioNode> to;
    const std::string toId = c.at(1);
    if (toId == "destination") to = context_.destination();
    else to = nodes_.at(toId);
    from.connect(to);
  }

  OfflineAudioContext& context_;
  std::map<std::string, std::shared_ptr<AudioNode>> nodes_;
  std::map<std::string, std::map<std::string, AudioParam*>> params_;
};

}  // namespace

// JSON errors are rethrown with the file's path, which they lack; errors from readF32 are of
// another type and pass through, already naming the .f32 file.
VectorCase loadCase(const std::filesystem::path& jsonPath) {
  std::ifstream in(jsonPath);
  if (!in) throw std::runtime_error(jsonPath.string() + ": cannot open");
  VectorCase c;
  try {
    c.description = json::parse(in);
    c.name = c.description.at("name");
    c.tolerance.maxAbs = c.description.at("tolerance").at("maxAbs");
    c.tolerance.errDb = c.description.at("tolerance").at("errDb");
    const auto frames = c.description.at("frames").get<std::size_t>();
    auto f32 = jsonPath;
    f32.replace_extension(".f32");
    c.expected = readF32(f32, frames);
  } catch (const json::exception& e) {
    throw std::runtime_error(jsonPath.string() + ": " + e.what());
  }
  return c;
}

std::vector<float> renderCase(const VectorCase& c) {
  const json& d = c.description;
  auto context = OfflineAudioContext::create(1, d.at("frames").get<std::size_t>(), d.at("sampleRate").get<float>());
  // Shared with the suspend callback, so that the late part is built with the same id maps as the
  // first.
  auto builder = std::make_shared<GraphBuilder>(*context);
  builder->build(d);
  if (d.contains("late")) {
    const json late = d["late"];
    // Must be registered before rendering starts. The time has to fall on a render quantum
    // boundary, or the engine throws.
    context->suspend(late.at("at").get<double>(), [builder, late] { builder->build(late); });
  }
  auto buffer = context->startRendering().get();
  auto data = buffer->getChannelData(0);
  return {data.begin(), data.end()};
}

// Walks the expected samples: frames missing from the rendering count as 0, and extra rendered
// frames are not looked at.
Comparison compare(const std::vector<float>& rendered, const VectorCase& c) {
  Comparison result;
  double diffSq = 0, refSq = 0;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    const double got = i < rendered.size() ? rendered[i] : 0.0;
    const double diff = got - c.expected[i];
    // std::max would silently drop a NaN difference, as comparisons with NaN are false. Infinity
    // instead sticks as the maximum and exceeds every finite tolerance.
    if (!std::isfinite(diff)) result.maxAbs = std::numeric_limits<double>::infinity();
    else result.maxAbs = std::max(result.maxAbs, std::abs(diff));
    diffSq += diff * diff;
    refSq += static_cast<double>(c.expected[i]) * c.expected[i];
  }
  // With an all-zero reference the ratio would divide by zero, so the decibel test is skipped and
  // the other two decide.
  const bool silentReference = refSq == 0;
  result.errDb = silentReference ? -std::numeric_limits<double>::infinity()
                 : diffSq == 0   ? -std::numeric_limits<double>::infinity()
                                 : 10 * std::log10(diffSq / refSq);
  // Where the browser's output has fallen to exactly 0 for good (a converged envelope, a stopped
  // source, a filter's tail), ours must be 0 too: that is what lets the nodes behind it finish.
  std::size_t silentFrom = c.expected.size();
  while (silentFrom > 0 && c.expected[silentFrom - 1] == 0) --silentFrom;
  // For expected samples 0.5, 0, 0.2, 0, 0 the tail starts at index 3; the lone zero at index 1
  // does not count. If the last sample is not 0 there is no tail and the loop does not run.
  for (std::size_t i = silentFrom; i < c.expected.size(); ++i)
    if (i < rendered.size() && rendered[i] != 0) {
      result.firstNotSilent = static_cast<std::ptrdiff_t>(i);
      break;
    }
  // The tail test ignores the tolerances: even a tiny nonzero sample there fails the case.
  result.pass = result.maxAbs <= c.tolerance.maxAbs && (silentReference || result.errDb <= c.tolerance.errDb) &&
                result.firstNotSilent < 0;
  return result;
}

}  // namespace kelvane::conformance

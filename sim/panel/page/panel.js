// The front panel's page: one event stream from the board, drawn into the
// reading, the scope, the chart recorder and the figures; the controls are
// form posts. The board's side decimates, so the page draws what it gets.
"use strict";

const $ = (id) => document.getElementById(id);
const RECORDER_POINTS = 30000;

let vref = 3.3;
let lastState = null;
let recorder = [];  // [sample, seconds, mean, min, max]
let recorderDirty = false;
let editing = false;  // the device's controls keep what the user is typing

function post(path, fields) {
  return fetch(path, {
    method: "POST",
    body: new URLSearchParams(fields),
    credentials: "same-origin",
  }).then(async (r) => {
    const text = await r.text();
    if (!r.ok) throw new Error(text);
    return text;
  });
}

function control(action) {
  post("/api/control", { action }).catch((e) => { $("status").textContent = e.message; });
}

// Charts.
const common = {
  animation: false,
  responsive: true,
  maintainAspectRatio: false,
  parsing: false,
  normalized: true,
  elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
  plugins: { legend: { position: "top" } },
};

const scope = new Chart($("scope"), {
  type: "line",
  data: {
    datasets: [
      { label: "PA4 (reference, DAC1)", data: [], borderColor: "#2874a6", stepped: "before" },
      { label: "PA2 (input, as sampled)", data: [], borderColor: "#d35400", stepped: "before" },
      { label: "PA5 (output, DAC2)", data: [], borderColor: "#1e8449", stepped: "before" },
    ],
  },
  options: {
    ...common,
    scales: {
      x: { type: "linear", title: { display: true, text: "ms after the trigger" } },
      y: { min: 0, max: 3.3, title: { display: true, text: "V" } },
    },
  },
});

const recorderChart = new Chart($("recorder"), {
  type: "line",
  data: {
    datasets: [
      { label: "dac2Code (block mean)", data: [], borderColor: "#1e8449" },
      { label: "block max", data: [], borderColor: "#a9dfbf", borderWidth: 1 },
      { label: "block min", data: [], borderColor: "#a9dfbf", borderWidth: 1 },
      { label: "settled band", data: [], borderColor: "#7d3c98", borderDash: [6, 4], borderWidth: 1 },
      { label: "", data: [], borderColor: "#7d3c98", borderDash: [6, 4], borderWidth: 1 },
    ],
  },
  options: {
    ...common,
    plugins: {
      legend: { position: "top", labels: { filter: (item) => item.text !== "" } },
      decimation: { enabled: true, algorithm: "min-max" },
    },
    scales: {
      x: { type: "linear", title: { display: true, text: "simulated s" } },
      y: { title: { display: true, text: "dac2Code" } },
    },
  },
});

function drawFrame(frame) {
  const period = 1000 / 9998.8097;  // ms per sample
  const points = (values) => values.map((v, i) => ({ x: i * frame.stride * period, y: v }));
  scope.data.datasets[0].data = points(frame.pa4);
  scope.data.datasets[1].data = points(frame.pa2);
  scope.data.datasets[2].data = points(frame.pa5);
  scope.options.scales.y.max = vref;
  scope.update();
}

function drawRecorder() {
  if (!recorderDirty || !lastState) return;
  recorderDirty = false;
  const span = Number($("span").value);
  const end = recorder.length ? recorder[recorder.length - 1][1] : 0;
  const start = end - span;
  let first = recorder.length;
  while (first > 0 && recorder[first - 1][1] >= start) first--;
  const shown = recorder.slice(first);
  const d = recorderChart.data.datasets;
  d[0].data = shown.map((p) => ({ x: p[1], y: p[2] }));
  d[1].data = shown.map((p) => ({ x: p[1], y: p[4] }));
  d[2].data = shown.map((p) => ({ x: p[1], y: p[3] }));
  const from = shown.length ? shown[0][1] : 0;
  if (lastState.haveReading) {
    d[3].data = [{ x: from, y: lastState.bandHigh }, { x: end, y: lastState.bandHigh }];
    d[4].data = [{ x: from, y: lastState.bandLow }, { x: end, y: lastState.bandLow }];
  } else {
    d[3].data = [];
    d[4].data = [];
  }
  recorderChart.options.scales.x.min = Math.max(0, start);
  recorderChart.options.scales.x.max = Math.max(end, span > end ? span : end);
  recorderChart.update();
}
// At most four times a second: a long span holds many points.
let recorderDrawn = 0;
function drawRecorderSoon() {
  const now = performance.now();
  if (now - recorderDrawn < 250) return;
  recorderDrawn = now;
  drawRecorder();
}
setInterval(drawRecorder, 500);  // the last points of a run that paused

// The device's controls, one row per element of the chain as the board
// parsed it; a change is sent as the SPEC the rows make.
const FIELDS = {
  gain: [["value", "V/V"]],
  lowpass: [["value", "Hz"]],
  highpass: [["value", "Hz"]],
  resonance: [["value", "Hz"], ["q", "Q"]],
  delay: [["value", "s"]],
  bias: [["value", "V"]],
  noise: [["value", "V rms"]],
  hum: [["value", "Hz"], ["peak", "V peak"]],
};
const DEFAULTS = {
  gain: { value: 0.1 }, lowpass: { value: 2000 }, highpass: { value: 100 },
  resonance: { value: 1830.84, q: 5 }, delay: { value: 0.0001 }, bias: { value: 1.65 },
  noise: { value: 0.01 }, hum: { value: 50, peak: 0.1 },
};

function rowsFromState(s) {
  const rows = (s.elements || []).map((e) => ({ ...e }));
  if (s.bias !== null && s.bias !== undefined) rows.push({ kind: "bias", value: s.bias });
  if (s.noise > 0) rows.push({ kind: "noise", value: s.noise });
  for (const h of s.hums || []) rows.push({ kind: "hum", value: h[0], peak: h[1] });
  return rows;
}

function specFromRows() {
  const parts = [];
  for (const row of $("elements").querySelectorAll(".element")) {
    const kind = row.dataset.kind;
    const values = [...row.querySelectorAll("input")].map((i) => i.value.trim());
    parts.push(kind + "=" + values.join(":"));
  }
  return parts.join(",");
}

function applySpec(spec) {
  $("device-error").textContent = "";
  editing = false;
  post("/api/device", { spec }).catch((e) => { $("device-error").textContent = e.message; });
}

function buildRows(rows) {
  const box = $("elements");
  box.replaceChildren();
  for (const row of rows) {
    const div = document.createElement("div");
    div.className = "element";
    div.dataset.kind = row.kind;
    const label = document.createElement("span");
    label.className = "kind";
    label.textContent = row.kind;
    div.append(label);
    for (const [field, unit] of FIELDS[row.kind]) {
      const input = document.createElement("input");
      input.type = "number";
      input.step = "any";
      input.value = String(row[field]);
      input.dataset.field = field;
      input.title = unit;
      input.addEventListener("focus", () => { editing = true; });
      input.addEventListener("change", () => {
        // A field being retyped (cleared first) waits for its number.
        if (input.value.trim() === "") return;
        applySpec(specFromRows());
      });
      const u = document.createElement("span");
      u.className = "caption";
      u.textContent = unit;
      div.append(input, u);
    }
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "remove";
    remove.addEventListener("click", () => { div.remove(); applySpec(specFromRows()); });
    div.append(remove);
    box.append(div);
  }
}

let shownDevice = null;
function showDevice(s) {
  $("input").textContent = s.device ? "PA2 from PA4 through: " + s.deviceChain : s.input + " (no device: a SPEC puts one in)";
  if (s.device) {
    $("response").textContent = `gain ${s.responseGain.toFixed(6)}, phase ${s.responseDegrees.toFixed(2)} deg (transfer function)`;
    $("staircase").textContent = `gain ${s.staircaseGain.toFixed(6)}, phase ${s.staircaseDegrees.toFixed(2)} deg (DAC1's steps held, as sampled)`;
    $("detector").textContent = s.haveReading ? `gain ${s.detectorGain.toFixed(6)} (from the reading's mean ${s.readingMean.toFixed(2)})` : "-";
    $("clamped").textContent = `${s.clamped} of ${s.conversions} conversions outside 0..${s.vref} V`;
  } else {
    for (const id of ["response", "staircase", "detector", "clamped"]) $(id).textContent = "-";
  }
  if (s.device !== shownDevice && !editing) {
    shownDevice = s.device;
    $("spec").value = s.device;
    buildRows(rowsFromState(s));
  }
}

function showReading(s) {
  if (!s.haveReading) {
    $("reading").textContent = "-";
    return;
  }
  $("reading").textContent = String(s.reading);
  const clamp = (c) => Math.min(4095, Math.max(0, c));
  $("meter-needle").style.left = (clamp(s.pinCode) / 4095 * 100) + "%";
  $("meter-band").style.left = (clamp(s.windowMin & 0xFFF) / 4095 * 100) + "%";
  $("meter-band").style.width = (Math.max(0, clamp(s.windowMax) - clamp(s.windowMin)) / 4095 * 100) + "%";
  $("pin").textContent = `${s.pinVolts.toFixed(4)} V, 12-bit code ${s.pinCode}` + (s.wraps ? ` (bits 11:0 of ${s.reading})` : "") + ` at VREF ${s.vref} V`;
  $("amplitude").textContent = `${s.impliedAmplitude.toFixed(2)} counts ((code - 128) / 15.7)`;
  $("last-code").textContent = String(s.lastCode);
  $("settled").textContent = String(s.settledDac2);
  $("wrap-lamp").classList.toggle("lit", s.wraps);
  $("warning").textContent = s.warning;
}

function showFigures(s) {
  $("status").textContent = s.status;
  $("sim-time").textContent = s.seconds.toFixed(6) + " s";
  $("samples").textContent = String(s.samples);
  $("rate").textContent = (s.realTime ? "real time" : "as fast as it goes") + `: ${s.wallRate} samples per wall-clock second`;
  $("isr").textContent = s.samples ? `min ${s.isrMin}  median ${s.isrMedian}  max ${s.isrMax} of a budget of ${s.isrBudget} (estimates)` : "-";
  $("overruns").textContent = String(s.overruns);
  $("unmodelled").textContent = String(s.unmodelled);
  $("bus-faults").textContent = String(s.busFaults);
  $("faults").textContent = String(s.faults);
  $("clock-off").textContent = `${s.clockOff} warnings`;
  const list = $("problems");
  list.replaceChildren(...s.problems.map((p) => { const li = document.createElement("li"); li.textContent = p; return li; }));
  $("speed").value = s.realTime ? "real-time" : "max";
  $("trigger").textContent = "trigger: PA4 rising through VREF/2; " + (s.scope.armed ? "armed" : "stopped (single shot taken)");
}

function onUpdate(event) {
  const u = JSON.parse(event.data);
  const s = u.state;
  vref = s.vref;
  lastState = s;
  if (u.restart) recorder = [];
  if (u.points.length) {
    recorder.push(...u.points);
    if (recorder.length > RECORDER_POINTS) recorder.splice(0, recorder.length - RECORDER_POINTS);
  }
  recorderDirty = true;
  drawRecorderSoon();
  showReading(s);
  showFigures(s);
  showDevice(s);
  if (u.frame) drawFrame(u.frame);
}

function connect() {
  const source = new EventSource("/api/stream");
  source.onmessage = onUpdate;
  source.onerror = () => { $("status").textContent = "reconnecting"; };
}

$("run").addEventListener("click", () => control("run"));
$("pause").addEventListener("click", () => control("pause"));
$("step").addEventListener("click", () => control("step"));
$("reset").addEventListener("click", () => control("reset"));
$("speed").addEventListener("change", () => control($("speed").value));
$("spec-form").addEventListener("submit", (e) => { e.preventDefault(); applySpec($("spec").value); });
$("spec").addEventListener("focus", () => { editing = true; });
$("add").addEventListener("click", () => {
  const kind = $("add-kind").value;
  const rows = [...$("elements").querySelectorAll(".element")].map((row) => {
    const r = { kind: row.dataset.kind };
    for (const input of row.querySelectorAll("input")) r[input.dataset.field] = input.value;
    return r;
  });
  rows.push({ kind, ...DEFAULTS[kind] });
  buildRows(rows);
  applySpec(specFromRows());
});
function sendScope() {
  post("/api/scope", { seconds: $("timebase").value, single: $("trigger-mode").value === "single" ? "1" : "0" });
}
$("timebase").addEventListener("change", sendScope);
$("trigger-mode").addEventListener("change", sendScope);
$("arm").addEventListener("click", () => post("/api/scope", { arm: "1" }));
$("span").addEventListener("change", () => { recorderDirty = true; drawRecorder(); });
connect();

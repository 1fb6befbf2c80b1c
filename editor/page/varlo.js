// The editor's page: shows the state the native side sends every tick and
// queues the user's commands in window.VARLO_cmdQueue, which every poll takes.
(function () {
  "use strict";

  window.VARLO_cmdQueue = window.VARLO_cmdQueue || [];

  var state = null;
  var pluginList = [];
  var pluginListVersion = -1;
  var presetNames = [];
  var listTargetSlot = 0;
  var dragging = false;
  var cardKeys = {};

  function send(command) {
    if (typeof command.slot !== "number") command.slot = 0;
    window.VARLO_cmdQueue.push(command);
  }

  function $(id) { return document.getElementById(id); }

  function el(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(text, className, title, onClick) {
    var b = el("button", "small " + (className || ""), text);
    if (title) b.title = title;
    b.addEventListener("click", function (ev) { ev.stopPropagation(); onClick(); });
    return b;
  }

  function formatDb(db) {
    if (typeof db !== "number" || !isFinite(db)) return "";
    if (db <= -99.9) return "-inf dB";
    return (db > 0 ? "+" : "") + db.toFixed(1) + " dB";
  }

  function formatHz(hz) {
    return hz >= 1000 ? (hz / 1000).toFixed(hz >= 10000 ? 0 : 1) + " kHz" : Math.round(hz) + " Hz";
  }

  // Level meters run from -60 dB to 0 dB; trims from -24 dB to +24 dB around the middle.
  function levelFraction(db) { return Math.max(0, Math.min(1, (db + 60) / 60)); }

  function setTrimMeter(fill, db) {
    var f = Math.max(-1, Math.min(1, (db || 0) / 24));
    fill.style.left = (f < 0 ? 50 + f * 50 : 50) + "%";
    fill.style.width = Math.abs(f) * 50 + "%";
  }

  // Band edges move on a logarithmic slider from 20 Hz to 20 kHz.
  function hzToSlider(hz) { return Math.round(1000 * Math.log(Math.max(20, Math.min(20000, hz)) / 20) / Math.log(1000)); }
  function sliderToHz(v) { return 20 * Math.pow(1000, v / 1000); }

  //==============================================================================
  function renderSlot(s, index, expanded) {
    var card = el("div", "slot " + s.phase + (s.bypassed ? " bypassed" : "") + (expanded ? " expanded" : ""));
    card.dataset.id = s.id;

    var head = el("div", "slot-head");
    head.appendChild(el("span", "slot-index", String(index + 1)));
    var title = el("div", "slot-title");
    var name = s.phase === "rolling" && !s.name ? "Rolling\u2026" : (s.name || (s.phase === "error" ? "Failed" : "Empty"));
    title.appendChild(el("div", "slot-name", name));
    var sub = [s.maker, s.tag && s.tag !== s.maker ? s.tag : "", s.preset].filter(function (x) { return !!x; }).join(" \u00b7 ");
    title.appendChild(el("div", "slot-sub", sub));
    head.appendChild(title);
    head.appendChild(el("span", "phase " + s.phase, s.arriving ? "measuring" : s.phase));

    var actions = el("div", "slot-actions");
    actions.appendChild(button("Roll", "roll", "Roll another effect into this slot", function () { send({ type: "roll", slot: s.id }); }));
    actions.appendChild(button("Pick", "pick", "Choose this slot's effect from the catalogue", function () { openList(s.id); }));
    actions.appendChild(button(s.bypassed ? "Off" : "On", "bypass" + (s.bypassed ? "" : " on"), "Bypass", function () {
      send({ type: "bypass", slot: s.id, on: !s.bypassed });
    }));
    actions.appendChild(button("\u2191", "up", "Move earlier", function () { send({ type: "move", slot: s.id, dir: -1 }); }));
    actions.appendChild(button("\u2193", "down", "Move later", function () { send({ type: "move", slot: s.id, dir: 1 }); }));
    actions.appendChild(button("\u2715", "remove", "Remove", function () { send({ type: "remove", slot: s.id }); }));
    head.appendChild(actions);
    head.addEventListener("click", function () { send({ type: "expand", slot: expanded ? 0 : s.id }); });
    card.appendChild(head);

    if (s.message) card.appendChild(el("div", "slot-message", s.message));

    var body = el("div", "slot-body");

    var trim = el("div", "group");
    trim.appendChild(el("span", "group-label", "Trim"));
    var meter = el("div", "meter centred");
    meter.style.width = "90px";
    var fill = el("div", "fill trim");
    meter.appendChild(fill);
    setTrimMeter(fill, s.trim);
    trim.appendChild(meter);
    trim.appendChild(el("span", "db", formatDb(s.trim)));
    body.appendChild(trim);

    var bands = el("div", "group");
    bands.appendChild(el("span", "group-label", "Bands"));
    ["Low", "Mid", "High"].forEach(function (label, bit) {
      var on = (s.bands & (1 << bit)) !== 0;
      var b = button(label, "band" + (on ? " on" : ""), "Process the " + label.toLowerCase() + " band", function () {
        sendBands(s, s.bandLo, s.bandHi, s.bands ^ (1 << bit), s.slope);
      });
      b.dataset.bit = String(bit);
      bands.appendChild(b);
    });
    body.appendChild(bands);

    var solo = el("div", "group");
    solo.appendChild(el("span", "group-label", "Solo"));
    ["L", "M", "H"].forEach(function (label, i) {
      var band = i + 1;
      var b = button(label, "solo" + (s.solo === band ? " on" : ""), "Hear only this band of this slot", function () {
        send({ type: "solo", slot: s.id, band: s.solo === band ? 0 : band });
      });
      b.dataset.band = String(band);
      solo.appendChild(b);
    });
    body.appendChild(solo);

    var slope = el("div", "group");
    slope.appendChild(el("span", "group-label", "Slope"));
    [6, 12, 24].forEach(function (db) {
      slope.appendChild(button(String(db), "slope" + (s.slope === db ? " on" : ""), db + " dB per octave", function () {
        sendBands(s, s.bandLo, s.bandHi, s.bands, db);
      }));
    });
    body.appendChild(slope);

    body.appendChild(edgeSlider(s, "lo"));
    body.appendChild(edgeSlider(s, "hi"));
    card.appendChild(body);

    if (expanded) {
      var area = el("div", "", s.hasEditor ? "" : "The effect's own editor appears here.");
      area.id = "plugin-editor";
      if (s.hasEditor && s.edH > 0) area.style.height = s.edH + "px";
      card.appendChild(area);
    }

    return card;
  }

  function edgeSlider(s, which) {
    var group = el("div", "group");
    group.appendChild(el("span", "group-label", which === "lo" ? "Low/Mid" : "Mid/High"));
    var input = el("input", "edge " + which);
    input.type = "range";
    input.min = "0";
    input.max = "1000";
    input.value = String(hzToSlider(which === "lo" ? s.bandLo : s.bandHi));
    var value = el("span", "edge-value", formatHz(which === "lo" ? s.bandLo : s.bandHi));
    input.addEventListener("pointerdown", function () { dragging = true; });
    input.addEventListener("input", function () { value.textContent = formatHz(sliderToHz(+input.value)); });
    input.addEventListener("change", function () {
      dragging = false;
      var hz = sliderToHz(+input.value);
      sendBands(s, which === "lo" ? hz : s.bandLo, which === "hi" ? hz : s.bandHi, s.bands, s.slope);
    });
    group.appendChild(input);
    group.appendChild(value);
    return group;
  }

  function sendBands(s, lo, hi, mask, slope) {
    send({ type: "bands", slot: s.id, lo: lo, hi: hi, mask: mask, slope: slope });
  }

  function renderSlots() {
    var container = $("slots");
    var slots = state.slots || [];
    var seen = {};

    slots.forEach(function (s, index) {
      var expanded = state.expanded === s.id;
      var key = JSON.stringify(s) + "|" + index + "|" + expanded;
      seen[s.id] = true;
      var existing = container.querySelector('.slot[data-id="' + s.id + '"]');

      if (existing && cardKeys[s.id] === key) {
        if (container.children[index] !== existing) container.insertBefore(existing, container.children[index] || null);
        return;
      }

      if (existing && dragging) return;

      var card = renderSlot(s, index, expanded);
      cardKeys[s.id] = key;
      if (existing) container.replaceChild(card, existing);
      else container.insertBefore(card, container.children[index] || null);
    });

    Array.prototype.slice.call(container.children).forEach(function (card) {
      if (!seen[card.dataset.id]) { delete cardKeys[card.dataset.id]; container.removeChild(card); }
    });

    $("empty-chain").classList.toggle("hidden", slots.length > 0);
    $("roll-new").disabled = slots.length >= state.maxSlots;
  }

  function renderMatch() {
    var m = state.match || {};
    $("match-on").checked = !!m.on;
    $("match-state").textContent = m.settling ? "settling" : (m.state || "off");
    $("meter-in").style.width = levelFraction(m.in) * 100 + "%";
    $("meter-out").style.width = levelFraction(m.out) * 100 + "%";
    setTrimMeter($("meter-trim"), m.trim);
    $("meter-in-db").textContent = formatDb(m.in);
    $("meter-out-db").textContent = formatDb(m.out);
    $("meter-trim-db").textContent = formatDb(m.trim);
  }

  function folderItem(path, className, removable) {
    var li = el("li", className);
    li.appendChild(el("span", "", path)).title = path;
    if (removable) li.appendChild(button("\u2715", "remove-folder", "Stop scanning this folder", function () {
      send({ type: "removeScanFolder", path: path });
    }));
    return li;
  }

  function renderFolders() {
    var scan = state.scan || {};
    var missing = scan.missing || [];
    $("use-standard").checked = !!scan.useStandard;

    var standard = $("standard-folders");
    standard.textContent = "";
    (scan.standard || []).forEach(function (p) { standard.appendChild(folderItem(p, scan.useStandard ? "" : "unused", false)); });

    var extra = $("extra-folders");
    extra.textContent = "";
    (scan.extra || []).forEach(function (p) { extra.appendChild(folderItem(p, missing.indexOf(p) >= 0 ? "missing" : "", true)); });
  }

  function renderListStatus() {
    var l = state.list || {};
    $("list-status").textContent = l.scanning ? "scanning, " + l.remaining + " to go" : l.count + " effects";
  }

  function renderPresets() {
    var list = $("preset-list");
    list.textContent = "";
    presetNames.forEach(function (name) {
      var li = el("li", "preset");
      li.appendChild(el("span", "", name));
      li.appendChild(button("Load", "load", "Load this chain", function () { send({ type: "loadPreset", name: name }); }));
      li.appendChild(button("\u2715", "delete", "Delete this preset", function () { send({ type: "deletePreset", name: name }); }));
      list.appendChild(li);
    });
  }

  function renderPluginList() {
    var list = $("plugin-list");
    var filter = $("list-filter").value.trim().toLowerCase();
    list.textContent = "";
    var shown = 0;

    for (var i = 0; i < pluginList.length && shown < 500; ++i) {
      var p = pluginList[i];
      if (filter && (p.name + " " + p.maker + " " + p.tag).toLowerCase().indexOf(filter) < 0) continue;
      var li = el("li", "plugin");
      li.dataset.index = String(i);
      li.appendChild(el("span", "p-name", p.name));
      li.appendChild(el("span", "p-maker", p.maker));
      li.appendChild(el("span", "p-tag", p.tag));
      li.addEventListener("click", pickHandler(i));
      list.appendChild(li);
      ++shown;
    }
  }

  function pickHandler(index) {
    return function () {
      send({ type: "pick", slot: listTargetSlot, index: index, listVersion: pluginListVersion });
      closeList();
    };
  }

  function openList(slotId) {
    listTargetSlot = slotId;
    $("list-target").textContent = slotId ? "Replaces the effect of this slot." : "Adds a new slot.";
    $("list-dialog").classList.remove("hidden");
    send({ type: "list" });
    renderPluginList();
  }

  function closeList() { $("list-dialog").classList.add("hidden"); }

  //==============================================================================
  window.Varlo = {
    applyState: function (s) {
      state = s;
      var phase = $("chain-phase");
      phase.textContent = s.phase;
      phase.className = "phase " + s.phase;
      $("message").textContent = s.message || "";
      renderSlots();
      renderMatch();
      renderFolders();
      renderListStatus();
    },

    setPluginList: function (version, list) {
      pluginListVersion = version;
      pluginList = list || [];
      renderPluginList();
    },

    setPresetList: function (version, names) {
      presetNames = names || [];
      renderPresets();
    },

    // The editor's area, where the effect's own editor goes. It may show
    // only inside the visible chain column ("column"), and not at all while
    // the catalogue dialog lies over it ("hidden"). Its height is bounded by
    // the column's as it is in the largest window, wherever the slot sits.
    getSlotRect: function () {
      var area = $("plugin-editor");
      if (!area) return null;
      var r = area.getBoundingClientRect();
      var chain = $("chain");
      var c = chain.getBoundingClientRect();
      var style = getComputedStyle(chain);
      var columnH = chain.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      var grow = state && state.capH > window.innerHeight ? state.capH - window.innerHeight : 0;
      return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
               maxH: Math.max(0, Math.round(columnH + grow)),
               column: { x: Math.round(c.left + chain.clientLeft), y: Math.round(c.top + chain.clientTop),
                         width: chain.clientWidth, height: chain.clientHeight },
               hidden: !$("list-dialog").classList.contains("hidden") };
    },

    getContentSize: function () {
      // The page follows the window; it asks for more only to fit an embedded editor.
      var area = $("plugin-editor");
      if (!area || !state) return null;
      var expanded = (state.slots || []).filter(function (s) { return s.id === state.expanded; })[0];
      if (!expanded || !expanded.hasEditor) return null;
      var r = area.getBoundingClientRect();
      var side = $("side").getBoundingClientRect().width;
      return { width: Math.round(Math.max(window.innerWidth, expanded.edW + side + 40)),
               height: Math.round(Math.max(window.innerHeight, r.top + $("chain").scrollTop + expanded.edH + 24)) };
    }
  };

  //==============================================================================
  $("roll-new").addEventListener("click", function () { send({ type: "roll", slot: 0 }); });
  $("open-list").addEventListener("click", function () { openList(0); });
  $("close-list").addEventListener("click", closeList);
  $("list-filter").addEventListener("input", renderPluginList);
  $("match-on").addEventListener("change", function () { send({ type: "match", on: $("match-on").checked }); });
  $("recalibrate").addEventListener("click", function () { send({ type: "recalibrate" }); });
  $("use-standard").addEventListener("change", function () { send({ type: "useStandardFolders", on: $("use-standard").checked }); });
  $("add-folder").addEventListener("click", function () { send({ type: "addScanFolder" }); });
  $("rescan").addEventListener("click", function () { send({ type: "rescan" }); });
  $("preset-save").addEventListener("click", function () {
    var name = $("preset-name").value.trim();
    if (name) { send({ type: "savePreset", name: name }); $("preset-name").value = ""; }
  });
  document.addEventListener("keydown", function (ev) {
    if (ev.key === " " && ev.target === document.body) { ev.preventDefault(); send({ type: "hostSpace" }); }
    if (ev.key === "Escape") closeList();
  });
  document.addEventListener("pointerup", function () { dragging = false; });

  // The list of effects and the preset names come once asked for.
  send({ type: "list" });
  send({ type: "presets" });
})();

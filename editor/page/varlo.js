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
  var cards = {};
  var folderKeys = {};

  // The catalogue list shows this many entries at most; typing filters them.
  var listLimit = 500;

  // The element under a pressed mouse button. A control replaced between
  // press and release never gets its click, so nothing that holds it is
  // rebuilt, moved or removed until the button goes up.
  var pressed = null;

  function holds(node) { return !!(pressed && node && node.contains(pressed)); }

  // The catalogue and preset lists, pushed while the pointer was held in
  // them, shown once it is free.
  var waiting = {};

  function renderWhenFree(id, render) {
    if (holds($(id))) { waiting[id] = render; return; }
    delete waiting[id];
    render();
  }

  // A value the user has just set (a checkbox, a band edge) is shown until the
  // processor's state shows it too, or until it plainly refused it.
  var held = {};

  function hold(key, value) { held[key] = { value: value, until: Date.now() + 2000 }; }

  function shown(key, fromState) {
    var h = held[key];
    if (!h) return fromState;
    if (h.value === fromState || Date.now() > h.until) { delete held[key]; return fromState; }
    return h.value;
  }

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

  function setText(e, text) { if (e.textContent !== text) e.textContent = text; }

  function plural(n, one, many) { return n + " " + (n === 1 ? one : many); }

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
  // A slot's card is built once and then updated in place: its controls stay
  // the same elements for as long as the slot exists, whatever changes in it.
  function makeCard(id) {
    var v = { id: id, s: null, expanded: false };
    v.root = el("div", "slot");
    v.root.dataset.id = id;

    var head = el("div", "slot-head");
    v.index = head.appendChild(el("span", "slot-index"));
    var title = head.appendChild(el("div", "slot-title"));
    v.name = title.appendChild(el("div", "slot-name"));
    v.sub = title.appendChild(el("div", "slot-sub"));
    v.phase = head.appendChild(el("span", "phase"));

    var actions = head.appendChild(el("div", "slot-actions"));
    actions.appendChild(button("Roll", "roll", "Roll another effect into this slot", function () { send({ type: "roll", slot: v.id }); }));
    actions.appendChild(button("Pick", "pick", "Choose this slot's effect from the catalogue", function () { openList(v.id); }));
    v.bypass = actions.appendChild(button("On", "bypass", "Bypass", function () {
      send({ type: "bypass", slot: v.id, on: !v.s.bypassed });
    }));
    actions.appendChild(button("\u2191", "up", "Move earlier", function () { send({ type: "move", slot: v.id, dir: -1 }); }));
    actions.appendChild(button("\u2193", "down", "Move later", function () { send({ type: "move", slot: v.id, dir: 1 }); }));
    actions.appendChild(button("\u2715", "remove", "Remove", function () { send({ type: "remove", slot: v.id }); }));
    head.addEventListener("click", function () { send({ type: "expand", slot: v.expanded ? 0 : v.id }); });
    v.root.appendChild(head);

    v.message = v.root.appendChild(el("div", "slot-message hidden"));

    var body = v.root.appendChild(el("div", "slot-body"));

    var trim = body.appendChild(el("div", "group"));
    trim.appendChild(el("span", "group-label", "Trim"));
    var meter = trim.appendChild(el("div", "meter centred"));
    meter.style.width = "90px";
    v.trimFill = meter.appendChild(el("div", "fill trim"));
    v.trimDb = trim.appendChild(el("span", "db"));

    var bands = body.appendChild(el("div", "group"));
    bands.appendChild(el("span", "group-label", "Bands"));
    v.bands = ["Low", "Mid", "High"].map(function (label, bit) {
      var b = button(label, "band", "Process the " + label.toLowerCase() + " band", function () {
        sendBands(v.s, v.s.bandLo, v.s.bandHi, v.s.bands ^ (1 << bit), v.s.slope);
      });
      b.dataset.bit = String(bit);
      return bands.appendChild(b);
    });

    var solo = body.appendChild(el("div", "group"));
    solo.appendChild(el("span", "group-label", "Solo"));
    v.solos = ["L", "M", "H"].map(function (label, i) {
      var band = i + 1;
      var b = button(label, "solo", "Hear only this band of this slot", function () {
        send({ type: "solo", slot: v.id, band: v.s.solo === band ? 0 : band });
      });
      b.dataset.band = String(band);
      return solo.appendChild(b);
    });

    var slope = body.appendChild(el("div", "group"));
    slope.appendChild(el("span", "group-label", "Slope"));
    v.slopes = [6, 12, 24].map(function (db) {
      var b = button(String(db), "slope", db + " dB per octave", function () {
        sendBands(v.s, v.s.bandLo, v.s.bandHi, v.s.bands, db);
      });
      b.dataset.db = String(db);
      return slope.appendChild(b);
    });

    v.edges = ["lo", "hi"].map(function (which) { return body.appendChild(edgeSlider(v, which)); });
    return v;
  }

  function edgeSlider(v, which) {
    var group = el("div", "group");
    group.appendChild(el("span", "group-label", which === "lo" ? "Low/Mid" : "Mid/High"));
    var input = el("input", "edge " + which);
    input.type = "range";
    input.min = "0";
    input.max = "1000";
    var value = el("span", "edge-value");
    input.addEventListener("input", function () { value.textContent = formatHz(sliderToHz(+input.value)); });
    input.addEventListener("change", function () {
      var hz = sliderToHz(+input.value);
      hold(v.id + which, +input.value);
      sendBands(v.s, which === "lo" ? hz : v.s.bandLo, which === "hi" ? hz : v.s.bandHi, v.s.bands, v.s.slope);
    });
    group.appendChild(input);
    group.appendChild(value);
    group.update = function (hz) {
      // The slider follows the state except while it is being dragged.
      if (pressed === input) return;
      var position = shown(v.id + which, hzToSlider(hz));
      if (+input.value !== position) input.value = String(position);
      setText(value, formatHz(sliderToHz(position)));
    };
    return group;
  }

  function updateCard(v, s, index, expanded) {
    v.s = s;
    v.expanded = expanded;
    v.root.className = "slot " + s.phase + (s.bypassed ? " bypassed" : "") + (expanded ? " expanded" : "");

    setText(v.index, String(index + 1));
    setText(v.name, s.phase === "rolling" && !s.name ? "Rolling\u2026" : (s.name || (s.phase === "error" ? "Failed" : "Empty")));
    setText(v.sub, [s.maker, s.tag && s.tag !== s.maker ? s.tag : "", s.preset].filter(function (x) { return !!x; }).join(" \u00b7 "));
    v.phase.className = "phase " + s.phase;
    setText(v.phase, s.arriving ? "measuring" : s.phase);

    setText(v.bypass, s.bypassed ? "Off" : "On");
    v.bypass.classList.toggle("on", !s.bypassed);

    setText(v.message, s.message || "");
    v.message.classList.toggle("hidden", !s.message);

    setTrimMeter(v.trimFill, s.trim);
    setText(v.trimDb, formatDb(s.trim));

    v.bands.forEach(function (b, bit) { b.classList.toggle("on", (s.bands & (1 << bit)) !== 0); });
    v.solos.forEach(function (b, i) { b.classList.toggle("on", s.solo === i + 1); });
    v.slopes.forEach(function (b) { b.classList.toggle("on", s.slope === +b.dataset.db); });
    v.edges[0].update(s.bandLo);
    v.edges[1].update(s.bandHi);

    var area = v.root.querySelector("#plugin-editor");
    if (expanded && !area) {
      area = el("div", "");
      area.id = "plugin-editor";
      v.root.appendChild(area);
    } else if (!expanded && area) {
      v.root.removeChild(area);
      area = null;
    }

    if (area) {
      setText(area, s.hasEditor ? "" : "The effect's own editor appears here.");
      area.style.height = s.hasEditor && s.edH > 0 ? s.edH + "px" : "";
    }
  }

  function sendBands(s, lo, hi, mask, slope) {
    send({ type: "bands", slot: s.id, lo: lo, hi: hi, mask: mask, slope: slope });
  }

  function renderSlots() {
    var container = $("slots");
    var slots = state.slots || [];
    var seen = {};

    slots.forEach(function (s, index) {
      seen[s.id] = true;
      var v = cards[s.id] || (cards[s.id] = makeCard(s.id));
      updateCard(v, s, index, state.expanded === s.id);
    });

    Object.keys(cards).forEach(function (id) {
      if (!seen[id] && !holds(cards[id].root)) {
        if (cards[id].root.parentNode) cards[id].root.parentNode.removeChild(cards[id].root);
        delete cards[id];
      }
    });

    // The order is put right once no card is held; a new card waits at the end.
    slots.forEach(function (s, index) {
      var root = cards[s.id].root;
      if (holds(container)) {
        if (!root.parentNode) container.appendChild(root);
      } else if (container.children[index] !== root) {
        container.insertBefore(root, container.children[index] || null);
      }
    });

    var full = slots.length >= state.maxSlots;
    $("empty-chain").classList.toggle("hidden", slots.length > 0);
    $("roll-new").disabled = full;
    $("open-list").disabled = full;
  }

  function renderMatch() {
    var m = state.match || {};
    $("match-on").checked = shown("match", !!m.on);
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
    li.appendChild(el("span", "", path)).title = path + (className.indexOf("missing") >= 0 ? " (not found)" : "");
    if (removable) li.appendChild(button("\u2715", "remove-folder", "Stop scanning this folder", function () {
      send({ type: "removeScanFolder", path: path });
    }));
    return li;
  }

  // A folder list is built anew only when its folders change, never under a
  // held pointer: a rebuilt ✕ would lose its click and a path its tooltip.
  // Every state brings the folders, so the first one after the button goes
  // up builds what is current; nothing is kept for later.
  function renderFolderList(id, paths, classFor, removable) {
    var key = JSON.stringify(paths.map(classFor)) + JSON.stringify(paths);
    var list = $(id);
    if (folderKeys[id] === key || holds(list)) return;
    list.textContent = "";
    paths.forEach(function (p) { list.appendChild(folderItem(p, classFor(p), removable)); });
    folderKeys[id] = key;
  }

  function renderFolders() {
    var scan = state.scan || {};
    var missing = scan.missing || [];
    var useStandard = shown("useStandard", !!scan.useStandard);
    $("use-standard").checked = useStandard;

    function isMissing(p) { return missing.indexOf(p) >= 0; }
    renderFolderList("standard-folders", scan.standard || [], function (p) {
      return (isMissing(p) ? "missing" : "") + (useStandard ? "" : " unused");
    }, false);
    renderFolderList("extra-folders", scan.extra || [], function (p) { return isMissing(p) ? "missing" : ""; }, true);
  }

  function catalogueStatus() {
    var l = state ? state.list || {} : {};
    var known = plural(l.count || 0, "effect", "effects") + " known";
    return l.scanning ? "scanning, " + plural(l.remaining || 0, "bundle", "bundles") + " left, " + known : known;
  }

  function renderListStatus() {
    var text = catalogueStatus();
    setText($("list-status"), text);
    setText($("catalogue-status"), text);
    $("catalogue-status").classList.toggle("scanning", !!(state.list && state.list.scanning));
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
    var shownCount = 0, more = 0;

    for (var i = 0; i < pluginList.length; ++i) {
      var p = pluginList[i];
      if (filter && (p.name + " " + p.maker + " " + p.tag).toLowerCase().indexOf(filter) < 0) continue;
      if (shownCount >= listLimit) { ++more; continue; }
      var li = el("li", "plugin");
      li.dataset.index = String(i);
      li.appendChild(el("span", "p-name", p.name));
      li.appendChild(el("span", "p-maker", p.maker));
      li.appendChild(el("span", "p-tag", p.tag));
      li.addEventListener("click", pickHandler(i));
      list.appendChild(li);
      ++shownCount;
    }

    var note = $("list-more");
    note.textContent = more > 0 ? "and " + plural(more, "more effect", "more effects")
                                  + (filter ? " match: type more to narrow the list" : ": type to filter them") : "";
    note.classList.toggle("hidden", more === 0);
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
    renderWhenFree("plugin-list", renderPluginList);
  }

  function closeList() { $("list-dialog").classList.add("hidden"); }

  // Space belongs to the host's transport: it never presses the control that
  // a click left focused. Only a text field keeps it.
  function isTextField(t) {
    if (!t || !t.tagName) return false;
    if (t.isContentEditable || t.tagName === "TEXTAREA") return true;
    return t.tagName === "INPUT" && /^(text|search|email|url|password|number|tel)$/i.test(t.type || "text");
  }

  function isSpace(ev) { return ev.key === " " || ev.key === "Spacebar" || ev.code === "Space"; }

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
      Object.keys(waiting).forEach(function (id) { renderWhenFree(id, waiting[id]); });
    },

    setPluginList: function (version, list) {
      pluginListVersion = version;
      pluginList = list || [];
      renderWhenFree("plugin-list", renderPluginList);
    },

    setPresetList: function (version, names) {
      presetNames = names || [];
      renderWhenFree("preset-list", renderPresets);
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
      // Where the editor fits, it asks nothing: the window's size as the page sees it
      // may be older than the host's (a resize reaches the page in its own time, late
      // on a busy machine), and asking for it would put an older size back, over and over.
      var area = $("plugin-editor");
      if (!area || !state) return null;
      var expanded = (state.slots || []).filter(function (s) { return s.id === state.expanded; })[0];
      if (!expanded || !expanded.hasEditor) return null;
      var r = area.getBoundingClientRect();
      var side = $("side").getBoundingClientRect().width;
      var width = expanded.edW + side + 40, height = r.top + $("chain").scrollTop + expanded.edH + 24;
      if (width <= window.innerWidth && height <= window.innerHeight) return null;
      return { width: Math.round(Math.max(window.innerWidth, width)),
               height: Math.round(Math.max(window.innerHeight, height)) };
    }
  };

  //==============================================================================
  $("roll-new").addEventListener("click", function () { send({ type: "roll", slot: 0 }); });
  $("open-list").addEventListener("click", function () { openList(0); });
  $("close-list").addEventListener("click", closeList);
  $("list-filter").addEventListener("input", renderPluginList);
  $("match-on").addEventListener("change", function () {
    hold("match", $("match-on").checked);
    send({ type: "match", on: $("match-on").checked });
  });
  $("recalibrate").addEventListener("click", function () { send({ type: "recalibrate" }); });
  $("use-standard").addEventListener("change", function () {
    hold("useStandard", $("use-standard").checked);
    send({ type: "useStandardFolders", on: $("use-standard").checked });
  });
  $("add-folder").addEventListener("click", function () { send({ type: "addScanFolder" }); });
  $("rescan").addEventListener("click", function () { send({ type: "rescan" }); });
  $("preset-save").addEventListener("click", function () {
    var name = $("preset-name").value.trim();
    if (name) { send({ type: "savePreset", name: name }); $("preset-name").value = ""; }
  });

  // Taken before any control sees the key. Inside a host the press goes to
  // its transport; the standalone program has none, and space does nothing.
  window.addEventListener("keydown", function (ev) {
    if (isSpace(ev) && !isTextField(ev.target)) {
      ev.preventDefault();
      ev.stopPropagation();
      if (!ev.repeat && window.VARLO_hostTransport !== false) send({ type: "hostSpace" });
    }
    if (ev.key === "Escape") closeList();
  }, true);
  ["keypress", "keyup"].forEach(function (type) {
    window.addEventListener(type, function (ev) {
      if (isSpace(ev) && !isTextField(ev.target)) { ev.preventDefault(); ev.stopPropagation(); }
    }, true);
  });

  ["pointerdown", "mousedown"].forEach(function (type) {
    window.addEventListener(type, function (ev) { if (ev.button === 0) pressed = ev.target; }, true);
  });
  ["pointerup", "mouseup", "pointercancel", "dragend"].forEach(function (type) {
    window.addEventListener(type, function () { pressed = null; }, true);
  });
  window.addEventListener("blur", function (ev) { if (ev.target === window) pressed = null; });

  // The list of effects and the preset names come once asked for.
  send({ type: "list" });
  send({ type: "presets" });
})();

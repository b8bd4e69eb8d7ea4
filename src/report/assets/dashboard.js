"use strict";
// Sorting and filtering of the listing tables. The page reads the same
// without it: the tables come in report order and the tree folds natively.
(function () {
  document.documentElement.classList.add("js");
  function cellValue(row, index, type) {
    var cell = row.cells[index];
    if (!cell) return "";
    var v = cell.getAttribute("data-v");
    var text = v !== null ? v : cell.textContent;
    if (type === "num") { var n = Number(text); return isNaN(n) ? -1 : n; }
    return text;
  }
  function sortBy(table, index, type, th) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    // Numbers and dates sort largest first, texts from A; a second click turns the order.
    var current = th.getAttribute("aria-sort");
    var descending = current ? current === "ascending" : type === "num";
    rows.forEach(function (r, i) { r.setAttribute("data-i", r.getAttribute("data-i") || String(i)); });
    rows.sort(function (a, b) {
      var x = cellValue(a, index, type), y = cellValue(b, index, type);
      var c = x < y ? -1 : x > y ? 1 : 0;
      if (c === 0) return Number(a.getAttribute("data-i")) - Number(b.getAttribute("data-i"));
      return descending ? -c : c;
    });
    var heads = table.tHead.rows[0].cells;
    for (var h = 0; h < heads.length; h++) heads[h].removeAttribute("aria-sort");
    th.setAttribute("aria-sort", descending ? "descending" : "ascending");
    var fragment = document.createDocumentFragment();
    rows.forEach(function (r) { fragment.appendChild(r); });
    body.appendChild(fragment);
  }
  function filter(table, keyIndex, words) {
    var rows = table.tBodies[0].rows;
    var needle = words.toLowerCase();
    var shown = 0;
    for (var i = 0; i < rows.length; i++) {
      var hit = needle === "" || rows[i].cells[keyIndex].textContent.toLowerCase().indexOf(needle) !== -1;
      rows[i].hidden = !hit;
      if (hit) shown++;
    }
    return shown;
  }
  var tables = document.querySelectorAll("table.listing");
  Array.prototype.forEach.call(tables, function (table) {
    var heads = table.tHead.rows[0].cells;
    var keyIndex = 0;
    Array.prototype.forEach.call(heads, function (th, index) {
      var type = th.getAttribute("data-type") || "text";
      if (th.classList.contains("key")) keyIndex = index;
      var button = document.createElement("button");
      button.type = "button";
      button.textContent = th.textContent;
      button.title = "Sort by " + th.textContent;
      th.textContent = "";
      th.appendChild(button);
      button.addEventListener("click", function () { sortBy(table, index, type, th); });
    });
    var input = document.createElement("input");
    input.type = "search";
    input.className = "filter";
    input.placeholder = "Filter " + (heads[keyIndex].textContent || "rows").toLowerCase();
    input.setAttribute("aria-label", input.placeholder);
    var wrapper = table.parentNode;
    wrapper.parentNode.insertBefore(input, wrapper);
    input.addEventListener("input", function () { filter(table, keyIndex, input.value); });
  });
})();

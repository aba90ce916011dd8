// Peer: every cell of sheet 0 as text through SheetJS (npm "xlsx"), the way
// its users read a roster: sheet_to_json with header rows as arrays.
const XLSX = require("xlsx");
const wb = XLSX.readFile(process.argv[2], { dense: true });
const ws = wb.Sheets[wb.SheetNames[0]];
const rows = XLSX.utils.sheet_to_json(ws, { header: 1, raw: false, defval: "" });
let cells = 0, chars = 0;
for (const r of rows) for (const v of r) { cells++; chars += String(v).length; }
console.log(`cells=${cells} chars=${chars}`);

// What the list draws for each computer, worked out from the program's rows
// and the saved Tailscale connections. No DOM here.

// One row per saved connection, in the user's order, joined to the live row
// of the same address; then the live rows no saved connection took.
export function mergeSaved(liveRows, saved) {
  const byAddress = new Map();
  for (const row of liveRows) if (!byAddress.has(row.address)) byAddress.set(row.address, row);
  const taken = new Set();
  const merged = saved.map((connection) => {
    const live = byAddress.get(connection.address);
    if (live) taken.add(live);
    const name = connection.name || live?.name || connection.address;
    const status = live?.status
      || (connection.name ? `Saved · ${connection.address}` : 'Saved · Tailscale');
    return { ...live, saved: connection, address: connection.address, name, status };
  });
  return [...merged, ...liveRows.filter((row) => !taken.has(row))];
}

export function rowState(row) {
  if (row.runsHost) return 'host';
  if (row.asleep) return 'asleep';
  if (row.online) return 'online';
  if (row.saved) return 'saved';
  return 'offline';
}

export function rowIcon(os) {
  switch (String(os ?? '').toLowerCase()) {
    case 'ios':
    case 'android':
      return 'smartphone';
    case 'windows':
      return 'pc-case';
    case 'linux':
      return 'server';
    default:
      return 'monitor';
  }
}

// "connect": the row can be reached now (or is saved and can't be woken, so
// trying is the only thing to offer); "wake": it sleeps and can be woken.
export function rowAction(row) {
  if (row.runsHost || (row.saved && !row.canWake)) return 'connect';
  if (row.canWake) return 'wake';
  return null;
}

export function connectName(row) {
  return row.saved?.name || row.hostName || row.name;
}

export const FILEVAULT_TIP = 'FileVault is on: after an ordinary restart this Mac waits for someone at its keyboard. Use Restart for Remote Access in its Vorn Desktop Agent to restart it so you can log in from here.';

// The line icons the page draws. The build takes exactly these from the icon
// package, so a name missing here is missing from the program too.
export const ICON_NAMES = [
  'chevron-left', 'circle-arrow-down', 'clipboard', 'cloud', 'external-link',
  'folder-down', 'keyboard', 'mic', 'monitor', 'monitor-off', 'network',
  'pc-case', 'pencil', 'plus', 'rotate-cw', 'server', 'settings',
  'shield-check', 'smartphone', 'triangle-alert', 'user-round', 'volume-2',
];

// The icon package renamed some drawings; the page keeps the older names.
export const ICON_ALIASES = { 'triangle-alert': 'triangle-exclamation-point' };

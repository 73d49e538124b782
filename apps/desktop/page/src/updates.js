// The update texts of the banner and of Settings, from one small state.
export class Updates {
  constructor() {
    this.offer = null;       // version offered by the feed
    this.status = null;      // the last check's status
    this.step = null;        // the install step shown
    this.installing = false;
    this.checking = false;
  }

  offerText() {
    return this.offer ? `Vorn Desktop ${this.offer} is available` : null;
  }

  banner() {
    return {
      shown: this.installing || Boolean(this.offer),
      text: this.step ?? this.status ?? this.offerText() ?? '',
      buttonShown: !this.installing,
    };
  }

  settings(settings) {
    const updates = settings?.updates ?? null;
    return {
      status: this.step ?? updates ?? this.status ?? this.offerText() ?? '',
      button: this.offer ? 'Update and Relaunch' : 'Check for Updates',
      disabled: this.installing || this.checking || Boolean(updates),
    };
  }
}

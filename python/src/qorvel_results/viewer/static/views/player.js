// The play button and time slider of a view that steps through a run: one
// step a tick at the chosen speed, the tick's own drawing time taken off the
// wait, so a slow step slows the play rather than piling up ticks.
//
// The view keeps its own step; `current()` reads it and `showStep(k)`
// moves it (a later call may overtake an earlier one). `ahead(step)` lets
// the view fetch what the next steps need while this one is on screen.
// `counted.framesDrawn` counts the steps drawn while playing, for the bench.
export function player({ play, slider, stepCount, current, showStep, speed, ahead, remember, counted, slid, ended }) {
  let timer = null;
  const stop = () => {
    if (!timer) return;
    clearTimeout(timer);
    timer = null;
    play.textContent = "play";
    remember();
  };
  slider.addEventListener("input", () => {
    stop();
    if (slid) slid(Number(slider.value));
    showStep(Number(slider.value)).then(remember);
  });
  play.addEventListener("click", () => {
    if (timer) { stop(); return; }
    let next = current() >= stepCount() - 1 ? 0 : current() + 1;
    play.textContent = "pause";
    const tick = async () => {
      const started = performance.now();
      await showStep(next);
      counted.framesDrawn = (counted.framesDrawn || 0) + 1;
      ahead(current());
      if (current() >= stepCount() - 1) { stop(); if (ended) ended(); return; }
      next = current() + 1;
      if (timer) timer = setTimeout(tick, Math.max(0, 1000 / speed() - (performance.now() - started)));
    };
    timer = setTimeout(tick, 0);
  });
  return { stop, playing: () => timer !== null };
}

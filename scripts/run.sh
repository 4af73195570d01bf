#!/usr/bin/env bash
# The main job: a whole liveness verification through the vistrel module, the
# way an app drives it. Sets up the machine, builds the module for the host,
# writes the realistic face-tracker model folder when no --models is given (again
# after the generator is rebuilt), and
# runs the demo app (demo/main.js) with the options given here, e.g.
#   scripts/run.sh --models DIR --frames FILE --actions blink,mouth --no-flash --out DIR
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" \
  --target vistrel_addon vistrel_demo_sim vistrel_tracker_models_tool >/dev/null

have_models=0
for arg in "$@"; do
  [ "$arg" = "--models" ] && have_models=1
done
if [ ${have_models} -eq 0 ]; then
  models=build/host/demo/models
  generator=build/host/tools/vistrel_tracker_models
  config="${models}/face-tracker-v003/zv_model_config.ini"
  # Written once, and again whenever the generator has been rebuilt since.
  if [ ! -f "${config}" ] || [ "${generator}" -nt "${config}" ]; then
    echo "Writing the realistic face-tracker model folder to ${models}"
    mkdir -p "${models}"
    "${generator}" "${models}/face-tracker-v003" realistic
  fi
  set -- --models "${models}" "$@"
fi
exec node demo/main.js "$@"

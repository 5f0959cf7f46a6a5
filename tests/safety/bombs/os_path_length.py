# A path within the path limit is served; a longer one ends the run at the
# call that names it.
# requires-option: --max-path-bytes
# obrix-args: --workspace {workspace} --max-path-bytes 4096
# expect-error: obrix-run: path bytes limit exceeded: 5011 > 4096
# runtime-expect-error: execution budget failure: path bytes limit exceeded: 5011 > 4096
from pathlib import Path

Path("/workspace/" + "d" * 4000).exists()
open("/workspace/" + "d" * 5000, "w")

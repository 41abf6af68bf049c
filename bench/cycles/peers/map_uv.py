# Blender's compositor Map UV node as a peer of the effect: warps the card by
# a UV image and writes the result as a float EXR, as a compositor built into
# Blender would put the card on the screen. Runs inside Blender:
#
#   blender -b --factory-startup -noaudio --python bench/cycles/peers/map_uv.py -- \
#       --card CARD.exr --uv UV.exr --out OUT.exr [--threads N]
#
# UV.exr holds straight U in R, straight V in G (V up, as Blender has it) and
# the coverage in B; Blender 3.4's Map UV takes its UV input as a vector and
# reads the coverage from its third component, not from the image's alpha.
# The node filters the card with its EWA lookup over the footprint it
# measures from the neighbouring pixels' UV, and multiplies its result by
# the coverage, so OUT.exr is premultiplied, alpha the coverage.
#
# The scene itself is never rendered: with no Render Layers node in the
# tree, rendering runs the compositor alone. The frame is the UV image's.
# This folder is apart from make_scenes.py's so that this script's changes do
# not count as changes of the scenes.

import argparse
import os
import sys
import time
import traceback

import bpy


class ArgumentError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise ArgumentError(message)


def non_negative(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number")
    if n < 0:
        raise argparse.ArgumentTypeError(f"'{text}' is negative")
    return n


def parse_args(argv):
    p = Parser(prog="map_uv.py", add_help=False)
    p.add_argument("--card", required=True)
    p.add_argument("--uv", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--threads", type=non_negative, default=0)
    return p.parse_args(argv)


def load(path, what):
    if not os.path.isfile(path):
        raise RuntimeError(f"no {what} at {path}")
    image = bpy.data.images.load(os.path.abspath(path), check_existing=False)
    # Data as stored: no colour transform, and no alpha conversion on load.
    image.colorspace_settings.name = "Non-Color"
    image.alpha_mode = "CHANNEL_PACKED"
    if image.size[0] == 0 or image.size[1] == 0:
        raise RuntimeError(f"{path}: not an image Blender reads")
    return image


def main(argv):
    args = parse_args(argv)
    start = time.monotonic()
    card = load(args.card, "card")
    uv = load(args.uv, "UV image")

    scene = bpy.context.scene
    r = scene.render
    r.resolution_x, r.resolution_y = uv.size[0], uv.size[1]
    r.resolution_percentage = 100
    r.pixel_aspect_x = r.pixel_aspect_y = 1
    r.use_border = False
    r.use_compositing = True
    r.use_sequencer = False
    r.dither_intensity = 0
    r.threads_mode = "FIXED" if args.threads else "AUTO"
    if args.threads:
        r.threads = args.threads
    for name in ("use_stamp_date", "use_stamp_time", "use_stamp_render_time", "use_stamp_frame",
                 "use_stamp_camera", "use_stamp_lens", "use_stamp_scene", "use_stamp_filename",
                 "use_stamp_memory", "use_stamp_hostname"):
        if hasattr(r, name):
            setattr(r, name, False)
    v = scene.view_settings
    v.view_transform = "Standard"
    v.look = "None"
    v.exposure = 0
    v.gamma = 1
    f = r.image_settings
    f.file_format = "OPEN_EXR"
    f.color_mode = "RGBA"
    f.color_depth = "32"
    f.exr_codec = "ZIP"
    r.use_file_extension = False

    scene.use_nodes = True
    tree = scene.node_tree
    for n in list(tree.nodes):
        tree.nodes.remove(n)
    card_node = tree.nodes.new("CompositorNodeImage")
    card_node.image = card
    uv_node = tree.nodes.new("CompositorNodeImage")
    uv_node.image = uv
    map_uv = tree.nodes.new("CompositorNodeMapUV")
    map_uv.alpha = 0  # no fading by the footprint's size
    out = tree.nodes.new("CompositorNodeComposite")
    out.use_alpha = True
    tree.links.new(card_node.outputs["Image"], map_uv.inputs["Image"])
    tree.links.new(uv_node.outputs["Image"], map_uv.inputs["UV"])
    tree.links.new(map_uv.outputs["Image"], out.inputs["Image"])

    # Written under a temporary name and moved into place.
    target = os.path.abspath(args.out)
    tmp = target + ".tmp.exr"
    r.filepath = tmp
    bpy.ops.render.render(write_still=True)
    if not os.path.isfile(tmp):
        raise RuntimeError(f"Blender wrote no {tmp}")
    os.replace(tmp, target)
    print(f"map_uv: {args.out} in {time.monotonic() - start:.1f} s", file=sys.stderr, flush=True)


def run():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    try:
        main(argv)
    except ArgumentError as e:
        print(f"map_uv: {e}", file=sys.stderr, flush=True)
        sys.exit(2)
    except (RuntimeError, OSError, ValueError) as e:
        print(f"map_uv: {e}", file=sys.stderr, flush=True)
        sys.exit(1)
    except Exception as e:
        # Blender itself would print the trace and still exit with 0.
        where = traceback.extract_tb(e.__traceback__)[-1]
        print(f"map_uv: {type(e).__name__}: {e} (line {where.lineno})", file=sys.stderr, flush=True)
        sys.exit(1)


run()

# Builds the fidelity bench's screens as Blender scenes, renders each with
# Cycles and writes, per scene, Blender's multilayer EXR: the Combined pass is
# the ground truth (the test card seen through the scene, emission only) and
# the UV pass is what the effect reads, both from the same samples. Also
# writes scenes.json, the index the bench reads. Runs inside Blender:
#
#   blender -b --factory-startup -noaudio --python bench/cycles/make_scenes.py -- \
#       --card CARD.exr --out DIR [--size WxH] [--samples N] [--seed N]
#       [--scene SUBSTR] [--threads N]
#
# Coordinates: the camera sits at the origin looking down -Z with +Y up (a
# Blender camera's own axes), so world and camera space are the same. UV as
# Blender has it: U to the right, V up, (0, 0) at the card's bottom-left.

import argparse
import hashlib
import json
import math
import os
import struct
import sys
import time
import traceback

import bpy
import bmesh
from mathutils import Matrix, Vector

# The camera: a 50 mm lens on a 36 mm sensor fitted horizontally, so a point
# (x, y, z) lands focal_px * x / -z pixels right of the frame's centre (and
# focal_px * y / -z above it), with focal_px = LENS_MM / SENSOR_MM * width.
LENS_MM = 50.0
SENSOR_MM = 36.0

# Names Blender 3.4 gives the passes in its multilayer EXR:
# <view layer>.<pass>.<channel>.
VIEW_LAYER = "ViewLayer"
TRUTH_CHANNELS = [f"{VIEW_LAYER}.Combined.{c}" for c in "RGBA"]
UV_CHANNELS = [f"{VIEW_LAYER}.UV.{c}" for c in "UVA"]

PIXEL_FILTER_WIDTH = 1.5


class ArgumentError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise ArgumentError(message)


def parse_size(text):
    try:
        w, h = (int(p) for p in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"size '{text}' is not WxH")
    if not (1 <= w <= 16384 and 1 <= h <= 16384):
        raise argparse.ArgumentTypeError(f"size '{text}' out of range 1..16384")
    return w, h


def positive(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number")
    if n < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not positive")
    return n


def non_negative(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number")
    if n < 0:
        raise argparse.ArgumentTypeError(f"'{text}' is negative")
    return n


# The pixel filters a render can be made with: Cycles' name and the name
# scenes.json gives the bench.
PIXEL_FILTERS = {
    "blackman-harris": ("BLACKMAN_HARRIS", "Blackman-Harris"),
    "gaussian": ("GAUSSIAN", "Gaussian"),
    "box": ("BOX", "Box"),
}


def filter_width(text):
    try:
        w = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"filter width '{text}' is not a number")
    if not (0.01 <= w <= 10.0):
        raise argparse.ArgumentTypeError(f"filter width {text} is outside 0.01 to 10")
    return w


def parse_args(argv):
    p = Parser(prog="make_scenes.py", add_help=False)
    p.add_argument("--card", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--size", type=parse_size, default=(480, 270))
    p.add_argument("--samples", type=positive, default=256)
    # Cycles' seed is an unsigned int, shown as 0..2^31-1 in its settings.
    p.add_argument("--seed", type=non_negative, default=1)
    p.add_argument("--scene", default="")
    p.add_argument("--threads", type=non_negative, default=0)
    p.add_argument("--pixel-filter", choices=sorted(PIXEL_FILTERS), default="blackman-harris")
    p.add_argument("--filter-width", type=filter_width, default=PIXEL_FILTER_WIDTH)
    args = p.parse_args(argv)
    if args.seed > 2**31 - 1:
        raise ArgumentError(f"seed {args.seed} above 2147483647")
    return args


def log(message):
    print(f"make_scenes: {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Scene building blocks


def clear_data():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.cameras,
                       bpy.data.lights, bpy.data.materials):
        for block in list(collection):
            collection.remove(block)


def screen_material(card):
    # The card's texels straight into an emission of strength 1, so a camera
    # ray that hits the screen carries exactly the bilinearly interpolated
    # texel: Non-Color (no colour transform), Linear (bilinear between texel
    # centres), EXTEND (edge texels repeat beyond the border).
    mat = bpy.data.materials.new("screen")
    mat.use_nodes = True
    mat.cycles.sample_as_light = False
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    coords = nodes.new("ShaderNodeTexCoord")
    tex = nodes.new("ShaderNodeTexImage")
    tex.image = card
    tex.interpolation = "Linear"
    tex.extension = "EXTEND"
    tex.projection = "FLAT"
    emit = nodes.new("ShaderNodeEmission")
    emit.inputs["Strength"].default_value = 1.0
    out = nodes.new("ShaderNodeOutputMaterial")
    out.target = "ALL"
    links.new(coords.outputs["UV"], tex.inputs["Vector"])
    links.new(tex.outputs["Color"], emit.inputs["Color"])
    links.new(emit.outputs["Emission"], out.inputs["Surface"])
    return mat


def holdout_material():
    # A holdout ends the camera path where it hits and counts as transparent
    # film: the Combined alpha loses the occluded share, and Cycles writes no
    # data passes for the hit, so the UV pass's coverage loses it too.
    mat = bpy.data.materials.new("occluder")
    mat.use_nodes = True
    mat.cycles.sample_as_light = False
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    hold = nodes.new("ShaderNodeHoldout")
    out = nodes.new("ShaderNodeOutputMaterial")
    links.new(hold.outputs["Holdout"], out.inputs["Surface"])
    return mat


def add_camera(scene, focus=None, fstop=None):
    cam = bpy.data.cameras.new("camera")
    cam.type = "PERSP"
    cam.lens_unit = "MILLIMETERS"
    cam.lens = LENS_MM
    cam.sensor_fit = "HORIZONTAL"
    cam.sensor_width = SENSOR_MM
    cam.shift_x = cam.shift_y = 0.0
    cam.clip_start = 0.01
    cam.clip_end = 1000.0
    cam.dof.use_dof = focus is not None
    if focus is not None:
        cam.dof.focus_object = None
        cam.dof.focus_distance = focus
        cam.dof.aperture_fstop = fstop
        cam.dof.aperture_blades = 0
        cam.dof.aperture_ratio = 1.0
    ob = bpy.data.objects.new("camera", cam)
    ob.matrix_world = Matrix.Identity(4)
    scene.collection.objects.link(ob)
    scene.camera = ob


def add_grid(scene, name, nu, nv, point, uv, material):
    # A screen as an nu x nv grid of quads over (s, t) in [0, 1]^2.
    # point(s, t) -> world position; uv(s, t, s_face) -> the loop's UV, where
    # s_face is the centre of the quad's column (UVs are per face corner, so
    # neighbouring quads may disagree along a shared edge: a seam).
    verts = [tuple(point(i / nu, j / nv)) for j in range(nv + 1) for i in range(nu + 1)]
    faces = []
    for j in range(nv):
        for i in range(nu):
            a = j * (nu + 1) + i
            faces.append((a, a + 1, a + nu + 2, a + nu + 1))
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    layer = mesh.uv_layers.new(name="UVMap")
    for poly in mesh.polygons:
        i, j = poly.index % nu, poly.index // nu
        s_face = (i + 0.5) / nu
        for li in poly.loop_indices:
            vi = mesh.loops[li].vertex_index
            s, t = (vi % (nu + 1)) / nu, (vi // (nu + 1)) / nv
            layer.data[li].uv = uv(s, t, s_face)
    mesh.validate()
    mesh.materials.append(material)
    ob = bpy.data.objects.new(name, mesh)
    scene.collection.objects.link(ob)
    return ob


def add_box(scene, name, matrix, size, material):
    # A box of `size` (x, y, z) centred on the origin of `matrix`, no UV map.
    hx, hy, hz = (0.5 * c for c in size)
    corners = [(x, y, z) for z in (-hz, hz) for y in (-hy, hy) for x in (-hx, hx)]
    faces = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata([tuple(matrix @ Vector(c)) for c in corners], [], faces)
    mesh.validate()
    mesh.materials.append(material)
    ob = bpy.data.objects.new(name, mesh)
    scene.collection.objects.link(ob)
    return ob


def add_sphere(scene, name, centre, radius, material):
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    bmesh.ops.create_uvsphere(bm, u_segments=96, v_segments=48, radius=radius)
    bmesh.ops.translate(bm, verts=bm.verts, vec=Vector(centre))
    bm.to_mesh(mesh)
    bm.free()
    for poly in mesh.polygons:
        poly.use_smooth = True
    mesh.materials.append(material)
    ob = bpy.data.objects.new(name, mesh)
    scene.collection.objects.link(ob)
    return ob


def rotation(yaw=0.0, pitch=0.0, roll=0.0):
    # Yaw about +Y (positive turns the screen's right side away from the
    # camera), pitch about +X (positive tips its top towards the camera),
    # roll about +Z (positive turns it anticlockwise in the frame); degrees.
    return (Matrix.Rotation(math.radians(yaw), 4, "Y")
            @ Matrix.Rotation(math.radians(pitch), 4, "X")
            @ Matrix.Rotation(math.radians(roll), 4, "Z"))


def placed(local, rot, anchor, at):
    # point(s, t) for a screen of shape local(s, t), turned by rot and moved
    # so that its point at (s, t) = anchor lands on the world point `at`.
    offset = Vector(at) - rot @ local(*anchor)
    return lambda s, t: offset + rot @ local(s, t)


def flat(width, height):
    return lambda s, t: Vector(((s - 0.5) * width, (t - 0.5) * height, 0.0))


def uv_plain(s, t, s_face):
    return (s, t)


def uv_twice(s, t, s_face):
    # U runs 0..1 over each half; the middle column of vertices carries
    # U = 1 on the left half's faces and U = 0 on the right half's.
    return (2.0 * s - (0.0 if s_face < 0.5 else 1.0), t)


class Context:
    # What a scene builder needs: the scene, the frame, the card's size, the
    # two materials and the camera's focal length in pixels.
    def __init__(self, scene, width, height, card, screen_mat, holdout_mat):
        self.scene = scene
        self.width, self.height = width, height
        self.card_width, self.card_height = card.size
        self.screen_mat, self.holdout_mat = screen_mat, holdout_mat
        self.focal_px = LENS_MM / SENSOR_MM * width

    def screen_width(self, d, t):
        # World width of a screen carrying the whole card, facing the camera
        # at distance d, that shows t texels per pixel.
        return self.card_width * d / (t * self.focal_px)

    def card_aspect(self):
        return self.card_height / self.card_width


def in_frame_share(ctx, point, n=64):
    # The share of the screen's projected area that lies inside the frame,
    # estimated on an n x n grid of its (s, t).
    def project(p):
        return (0.5 * ctx.width + ctx.focal_px * p.x / -p.z,
                0.5 * ctx.height - ctx.focal_px * p.y / -p.z)

    pts = [[project(point(i / n, j / n)) for i in range(n + 1)] for j in range(n + 1)]
    total = inside = 0.0
    for j in range(n):
        for i in range(n):
            q = (pts[j][i], pts[j][i + 1], pts[j + 1][i + 1], pts[j + 1][i])
            area = 0.5 * abs(sum(q[k][0] * q[(k + 1) % 4][1] - q[(k + 1) % 4][0] * q[k][1]
                                 for k in range(4)))
            cx = sum(p[0] for p in q) / 4
            cy = sum(p[1] for p in q) / 4
            total += area
            if 0 <= cx <= ctx.width and 0 <= cy <= ctx.height:
                inside += area
    return inside / total if total > 0 else 0.0


# ---------------------------------------------------------------------------
# The scenes. Each builder adds the camera and the objects and returns the
# screen's point(s, t) (for the in-frame estimate). Texel densities below are
# at the screen's anchor, the point on the camera's axis.


def build_flat(ctx):
    add_camera(ctx.scene)
    d, t = 4.0, 2.2
    w = ctx.screen_width(d, t)
    point = placed(flat(w, w * ctx.card_aspect()), rotation(yaw=32, pitch=12, roll=4),
                   (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)
    return point


def build_curved(ctx):
    # A section of a cylinder about a vertical axis, 70 degrees of arc, its
    # middle facing the camera and its edges bent towards it (concave side to
    # the camera). 512 columns keep the chords within a thousandth of a
    # pixel of the arc.
    add_camera(ctx.scene)
    d, t, arc = 5.5, 2.4, math.radians(70)
    length = ctx.screen_width(d, t)
    radius = length / arc
    height = length * ctx.card_aspect()

    def local(s, t_):
        phi = (s - 0.5) * arc
        return Vector((radius * math.sin(phi), (t_ - 0.5) * height,
                       radius * (1 - math.cos(phi))))

    point = placed(local, rotation(yaw=0, pitch=-6, roll=3), (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 512, 1, point, uv_plain, ctx.screen_mat)
    return point


def far_builder(t):
    def build(ctx):
        add_camera(ctx.scene)
        d = 4.0
        w = ctx.screen_width(d, t)
        point = placed(flat(w, w * ctx.card_aspect()), rotation(roll=5), (0.5, 0.5), (0, 0, -d))
        add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)
        return point

    return build


def build_grazing(ctx):
    # Tipped 76 degrees back (its top away from the camera) and turned 20
    # degrees: a 1 / cos(76) ~ 4 : 1 footprint whose axes are not the
    # frame's, denser towards the far edge.
    add_camera(ctx.scene)
    d, t = 4.0, 2.6
    w = ctx.screen_width(d, t)
    point = placed(flat(w, w * ctx.card_aspect()), rotation(yaw=20, pitch=-76),
                   (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)
    return point


def build_tiled_seam(ctx):
    # Twice as wide as the card's aspect, the card once on each half (square
    # texels), the seam on the camera's axis.
    add_camera(ctx.scene)
    d, t = 4.0, 4.5
    half = ctx.screen_width(d, t)
    point = placed(flat(2 * half, half * ctx.card_aspect()), rotation(yaw=-18, pitch=10),
                   (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 2, 1, point, uv_twice, ctx.screen_mat)
    return point


def build_occluded_dof(ctx):
    # The screen faces the camera at the focus distance, so it is sharp;
    # three holdout occluders nearer the camera are blurred by the aperture.
    # A lens of radius r focused at df blurs a point at distance z into a
    # disc of 2 r |df - z| / z world units at the focus plane, i.e.
    # 2 r |df - z| / z * focal_px / df pixels: at f/1 (r = 25 mm) and a
    # 480-pixel frame, about 5, 8 and 12 pixels wide for the occluders at
    # 2.5, 2 and 1.6 m (in proportion to the frame's width).
    d, t, fstop = 4.0, 2.3, 1.0
    add_camera(ctx.scene, focus=d, fstop=fstop)
    w = ctx.screen_width(d, t)
    point = placed(flat(w, w * ctx.card_aspect()), rotation(), (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)
    # Sizes are relative to the frame's height at each distance, so the
    # layout holds for any frame shape.
    def half_height(z):
        return 0.5 * ctx.height / ctx.focal_px * z

    z = 2.0
    add_box(ctx.scene, "bar", Matrix.Translation((-0.35 * half_height(z) * ctx.width / ctx.height,
                                                  0, -z)),
            (0.12 * half_height(z), 3 * half_height(z), 0.05), ctx.holdout_mat)
    z = 2.5
    add_box(ctx.scene, "slant", Matrix.Translation((0.3 * half_height(z) * ctx.width / ctx.height,
                                                    -0.35 * half_height(z), -z))
            @ Matrix.Rotation(math.radians(-28), 4, "Z"),
            (3 * half_height(z), 0.08 * half_height(z), 0.05), ctx.holdout_mat)
    z = 1.6
    add_sphere(ctx.scene, "ball", (0.45 * half_height(z) * ctx.width / ctx.height,
                                   0.4 * half_height(z), -z),
               0.16 * half_height(z), ctx.holdout_mat)
    return point


def build_close_up(ctx):
    # Magnified about 3 x: part of the screen fills the frame, turned 20
    # degrees so the magnification varies across it.
    add_camera(ctx.scene)
    d, t = 4.0, 0.35
    w = ctx.screen_width(d, t)
    point = placed(flat(w, w * ctx.card_aspect()), rotation(yaw=20, pitch=-8, roll=2),
                   (0.42, 0.58), (0, 0, -d))
    add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)
    return point


# Scenes for the pixel-filter measurement: what blurs a screen's outline
# besides the pixel filter, and frames where the only straight edges are not
# the screen's own.


def build_pan(ctx):
    # The camera pans sideways while the shutter is open: the screen's
    # outline is smeared along the frame's rows by about 6 px (in a 480-wide
    # frame), its near-horizontal edges stay sharp.
    add_camera(ctx.scene)
    d, t = 4.0, 2.3
    w = ctx.screen_width(d, t)
    point = placed(flat(w, w * ctx.card_aspect()), rotation(yaw=14, pitch=6, roll=7),
                   (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)
    r = ctx.scene.render
    r.use_motion_blur = True
    r.motion_blur_shutter = 1.0
    ctx.scene.cycles.motion_blur_position = "CENTER"
    cam = ctx.scene.camera
    # A camera moving by s sideways moves the screen by s focal_px / d px;
    # the shutter stays open for one frame.
    step = 6.0 * ctx.width / 480.0 * d / ctx.focal_px
    for frame in (0, 1, 2):
        cam.location = ((frame - 1) * step, 0.0, 0.0)
        cam.keyframe_insert(data_path="location", frame=frame)
    for fc in cam.animation_data.action.fcurves:
        for k in fc.keyframe_points:
            k.interpolation = "LINEAR"
    ctx.scene.frame_set(1)
    return point


def build_defocused_screen(ctx):
    # The camera focuses at 2 m, the screen stands at 4 to 5 m tipped back:
    # its outline is blurred by a disc of 4 to 6 px (in a 480-wide frame),
    # wider where it is farther.
    d, t, fstop = 4.5, 2.4, 2.0
    add_camera(ctx.scene, focus=2.0, fstop=fstop)
    w = ctx.screen_width(d, t)
    point = placed(flat(w, w * ctx.card_aspect()), rotation(yaw=24, pitch=-10, roll=6),
                   (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)
    return point


def build_occluders_only(ctx):
    # The screen is sharp and fills the frame, so its own outline lies
    # beyond it; the only straight edges are those of two defocused holdout
    # bars crossing it, slanted.
    d, t, fstop = 4.0, 0.9, 1.0
    add_camera(ctx.scene, focus=d, fstop=fstop)
    w = ctx.screen_width(d, t)
    point = placed(flat(w, w * ctx.card_aspect()), rotation(roll=3), (0.5, 0.5), (0, 0, -d))
    add_grid(ctx.scene, "screen", 1, 1, point, uv_plain, ctx.screen_mat)

    def half_height(z):
        return 0.5 * ctx.height / ctx.focal_px * z

    z = 2.2
    add_box(ctx.scene, "bar", Matrix.Translation((-0.3 * half_height(z) * ctx.width / ctx.height, 0, -z))
            @ Matrix.Rotation(math.radians(12), 4, "Z"),
            (0.15 * half_height(z), 3 * half_height(z), 0.05), ctx.holdout_mat)
    z = 2.8
    add_box(ctx.scene, "slant", Matrix.Translation((0.2 * half_height(z) * ctx.width / ctx.height,
                                                    -0.3 * half_height(z), -z))
            @ Matrix.Rotation(math.radians(-24), 4, "Z"),
            (3 * half_height(z), 0.12 * half_height(z), 0.05), ctx.holdout_mat)
    return point


SCENES = [
    ("flat", build_flat,
     "flat screen turned 32 deg and tipped 12 deg; 1.9 to 2.8 texels per pixel, median 2.3"),
    ("curved", build_curved,
     "70 deg of a cylinder, concave to the camera; 2.2 to 2.4 texels per pixel, median 2.3"),
    ("far 4x", far_builder(4.0), "small flat screen rolled 5 deg; 4 texels per pixel"),
    ("far 10x", far_builder(10.0), "small flat screen rolled 5 deg; 10 texels per pixel"),
    ("far 25x", far_builder(25.0), "small flat screen rolled 5 deg; 25 texels per pixel"),
    ("grazing", build_grazing,
     "flat screen tipped 76 deg back and turned 20 deg; footprint about 10.8 x 2.5 texels, "
     "4.3 to 6.2 texels per pixel, median 5.2"),
    ("tiled seam", build_tiled_seam,
     "the card twice across one screen turned 18 deg, a UV seam in the middle; 4.1 to 5.2 "
     "texels per pixel, median 4.5"),
    ("occluded dof", build_occluded_dof,
     "screen in focus at 2.3 texels per pixel behind three holdout occluders that an f/1 lens "
     "blurs by 5 to 12 px (in a 480-wide frame)"),
    ("close-up", build_close_up,
     "part of a magnified screen turned 20 deg fills the frame; 0.31 to 0.43 texels per pixel, "
     "median 0.36"),
]

# The pixel-filter measurement's scenes, after the fidelity bench's own:
# render them with --pixel-filter, --filter-width and --samples for the
# other kinds of pass. Blender keeps data passes in float whatever the
# colour depth; a half-float UV pass is the render's UV channels converted
# (oiiotool render.exr -d float -d ViewLayer.UV.U=half -d ViewLayer.UV.V=half
# -d ViewLayer.UV.A=half -o half.exr).
SCENES += [
    ("pan", build_pan,
     "flat screen under a sideways camera pan of 6 px (480-wide frame) while the shutter is open"),
    ("defocused screen", build_defocused_screen,
     "flat screen tipped back behind the focus plane, its outline blurred by 4 to 6 px"),
    ("occluders only", build_occluders_only,
     "sharp screen filling the frame, two defocused holdout bars across it; no edge of the "
     "screen's own"),
]


# Screens whose UV jumps: a video wall of UV islands edge to edge, and a
# cylinder whose U runs round it once and starts again at 0.


def add_wall(scene, name, cols, rows, point, material):
    # cols x rows screens edge to edge over (s, t) in [0, 1]^2, each its own
    # quad with its own four vertices and the whole card on it: neighbouring
    # screens share their edges' positions but not their UVs.
    verts, faces, uvs = [], [], []
    for j in range(rows):
        for i in range(cols):
            a = len(verts)
            for (ci, cj) in ((0, 0), (1, 0), (1, 1), (0, 1)):
                verts.append(tuple(point((i + ci) / cols, (j + cj) / rows)))
                uvs.append((float(ci), float(cj)))
            faces.append((a, a + 1, a + 2, a + 3))
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    layer = mesh.uv_layers.new(name="UVMap")
    for poly in mesh.polygons:
        for li in poly.loop_indices:
            layer.data[li].uv = uvs[mesh.loops[li].vertex_index]
    mesh.validate()
    mesh.materials.append(material)
    ob = bpy.data.objects.new(name, mesh)
    scene.collection.objects.link(ob)
    return ob


def build_video_wall(ctx):
    # A 3 x 3 wall of screens, each carrying the whole card, turned 30
    # degrees and tipped 8, so the seams between them run at angles to the
    # frame's axes.
    # Its middle sits a little right of the camera's axis, so that the
    # nearer left side stays inside the frame too.
    add_camera(ctx.scene)
    d, t = 4.0, 7.5
    w = ctx.screen_width(d, t)
    point = placed(flat(3 * w, 3 * w * ctx.card_aspect()), rotation(yaw=30, pitch=8, roll=2),
                   (0.5, 0.5), (0.1 * d * SENSOR_MM / LENS_MM, 0, -d))
    add_wall(ctx.scene, "wall", 3, 3, point, ctx.screen_mat)
    return point


def build_seam_cylinder(ctx):
    # A cylinder about a near-vertical axis, convex to the camera, the card
    # wrapped once round it (square texels at its height of 2 pi r times the
    # card's aspect) and U running from 0 to 1 anticlockwise seen from above,
    # so that on the side facing the camera U grows to the right. The seam
    # (U = 1 meeting U = 0) faces 25 degrees left of the camera. 512 columns
    # keep the chords within a thousandth of a pixel of the circle.
    add_camera(ctx.scene)
    d, t_front = 4.0, 2.2
    circumference = ctx.screen_width(d, t_front)
    radius = circumference / (2 * math.pi)
    height = circumference * ctx.card_aspect()
    seam_at = math.radians(-25)
    rot = rotation(roll=4)
    centre = Vector((0, 0, -d - radius))

    def point(s, t_):
        phi = seam_at + 2 * math.pi * s
        return centre + rot @ Vector((radius * math.sin(phi), (t_ - 0.5) * height, radius * math.cos(phi)))

    add_grid(ctx.scene, "screen", 512, 1, point, uv_plain, ctx.screen_mat)
    return point


SEAM_SCENES = [
    ("video wall", build_video_wall,
     "a 3 x 3 wall of screens edge to edge, each its own UV island with the whole card, turned 30 deg "
     "and tipped 8; 6.7 to 9.5 texels per pixel, median 7.8"),
    ("seam cylinder", build_seam_cylinder,
     "the card wrapped once round a cylinder, U running to 1 and starting again at 0 at a seam "
     "25 deg left of the camera; 2.2 to 3.3 texels per pixel, median 2.4, more towards its sides"),
]
SCENES += SEAM_SCENES


# ---------------------------------------------------------------------------
# Render settings


def configure(scene, args):
    width, height = args.size
    r = scene.render
    r.engine = "CYCLES"
    r.resolution_x, r.resolution_y = width, height
    r.resolution_percentage = 100
    r.pixel_aspect_x = r.pixel_aspect_y = 1.0
    r.use_border = False
    r.use_motion_blur = False
    r.film_transparent = True
    r.use_compositing = False
    r.use_sequencer = False
    r.use_persistent_data = False
    if args.threads:
        r.threads_mode = "FIXED"
        r.threads = args.threads
    else:
        r.threads_mode = "AUTO"
    # Keep the header free of dates, times and paths so that the same
    # settings write the same file.
    for key in ("date", "time", "render_time", "memory", "hostname", "filename", "frame",
                "frame_range", "camera", "lens", "scene", "marker", "sequencer_strip", "note"):
        setattr(r, f"use_stamp_{key}", False)
    im = r.image_settings
    im.file_format = "OPEN_EXR_MULTILAYER"
    im.color_depth = "32"
    im.exr_codec = "ZIP"
    im.use_preview = False
    r.use_file_extension = False

    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0
    scene.frame_set(1)

    c = scene.cycles
    c.device = "CPU"
    c.feature_set = "SUPPORTED"
    c.samples = args.samples
    c.use_adaptive_sampling = False
    c.time_limit = 0.0
    c.seed = args.seed
    c.use_animated_seed = False
    c.sample_offset = 0
    c.use_denoising = False
    c.pixel_filter_type = PIXEL_FILTERS[args.pixel_filter][0]
    c.filter_width = args.filter_width
    c.film_exposure = 1.0
    c.max_bounces = 0
    c.diffuse_bounces = c.glossy_bounces = c.transmission_bounces = 0
    c.volume_bounces = c.transparent_max_bounces = 0
    c.caustics_reflective = c.caustics_refractive = False
    c.sample_clamp_direct = c.sample_clamp_indirect = 0.0
    c.blur_glossy = 0.0
    c.use_guiding = False
    c.use_fast_gi = False
    c.texture_limit_render = "OFF"
    c.use_camera_cull = c.use_distance_cull = False

    vl = scene.view_layers[0]
    if vl.name != VIEW_LAYER:
        vl.name = VIEW_LAYER
    vl.use = True
    vl.samples = 0
    vl.use_pass_combined = True
    vl.use_pass_uv = True
    vl.use_pass_z = False
    vl.use_pass_mist = False
    vl.use_pass_normal = False
    vl.use_pass_vector = False
    vl.cycles.denoising_store_passes = False
    vl.cycles.use_denoising = False
    for other in list(scene.view_layers)[1:]:
        other.use = False

    world = bpy.data.worlds.new("black")
    world.use_nodes = True
    bg = world.node_tree.nodes["Background"]
    bg.inputs["Color"].default_value = (0, 0, 0, 1)
    bg.inputs["Strength"].default_value = 0.0
    scene.world = world


# ---------------------------------------------------------------------------
# Files


def exr_channels(path):
    # The channel list of an OpenEXR file's (single-part) header: name -> pixel
    # type (0 uint, 1 half, 2 float).
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    if data[:4] != b"\x76\x2f\x31\x01":
        raise ValueError("not an OpenEXR file")
    pos, channels = 8, {}

    def cstring(at):
        end = data.index(b"\0", at)
        return data[at:end].decode("latin-1"), end + 1

    while data[pos] != 0:
        name, pos = cstring(pos)
        kind, pos = cstring(pos)
        (size,) = struct.unpack_from("<i", data, pos)
        pos += 4
        if name == "channels" and kind == "chlist":
            at = pos
            while data[at] != 0:
                cname, at = cstring(at)
                (ptype,) = struct.unpack_from("<i", data, at)
                channels[cname] = ptype
                at += 16
        pos += size
    return channels


def script_hash():
    # The scene definitions and settings live in this folder's Python files.
    here = os.path.dirname(os.path.abspath(__file__))
    h = hashlib.sha256()
    for name in sorted(os.listdir(here)):
        if name.endswith(".py"):
            with open(os.path.join(here, name), "rb") as f:
                h.update(name.encode() + b"\0" + f.read())
    return h.hexdigest()


def slug(name):
    return name.replace(" ", "_")


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(value, f, indent=2)
        f.write("\n")
    os.replace(tmp, path)


def main(argv):
    args = parse_args(argv)
    width, height = args.size
    card_path = os.path.abspath(args.card)
    if not os.path.isfile(card_path):
        raise RuntimeError(f"no card at {args.card}")
    chosen = [s for s in SCENES if args.scene.lower() in s[0]]
    if not chosen:
        raise ArgumentError(f"no scene matches '{args.scene}' "
                           f"(scenes: {', '.join(s[0] for s in SCENES)})")

    scene = bpy.context.scene
    clear_data()
    for block in list(bpy.data.worlds):
        bpy.data.worlds.remove(block)
    for block in list(bpy.data.images):
        bpy.data.images.remove(block)
    configure(scene, args)

    try:
        card = bpy.data.images.load(card_path, check_existing=False)
        card_size = tuple(card.size)
    except RuntimeError as e:
        raise RuntimeError(f"cannot read card {args.card}: {e}")
    if card_size[0] < 1 or card_size[1] < 1:
        raise RuntimeError(f"cannot read card {args.card}")
    card.colorspace_settings.name = "Non-Color"
    card.alpha_mode = "CHANNEL_PACKED"
    card.use_half_precision = False
    if not card.is_float:
        log(f"warning: card {args.card} is not a float image")
    if card_size != (2 * width, 2 * height):
        log(f"note: card is {card_size[0]}x{card_size[1]}, scenes are laid out for "
            f"{2 * width}x{2 * height}; texel densities hold, framing may not")

    stat = os.stat(card_path)
    stamp = {
        "script": script_hash(),
        "blender": bpy.app.version_string,
        "card_bytes": stat.st_size,
        "card_mtime_ns": stat.st_mtime_ns,
        "width": width,
        "height": height,
        "samples": args.samples,
        "seed": args.seed,
        "pixel_filter": args.pixel_filter,
        "filter_width": args.filter_width,
    }

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    screen_mat, holdout_mat = None, None
    entries = []
    start_all = time.monotonic()
    for name, build, notes in chosen:
        folder = os.path.join(out, slug(name))
        exr = os.path.join(folder, "render.exr")
        stamp_path = os.path.join(folder, "stamp.json")
        entries.append({
            "name": name,
            "file": f"{slug(name)}/render.exr",
            "truth": TRUTH_CHANNELS,
            "uv": UV_CHANNELS,
            "notes": notes,
        })
        try:
            with open(stamp_path) as f:
                cached = json.load(f) == stamp and os.path.isfile(exr)
        except (OSError, ValueError):
            cached = False
        if cached:
            log(f"{name}: up to date")
            continue

        start = time.monotonic()
        clear_data()
        scene.render.use_motion_blur = False  # a scene that wants it turns it on
        screen_mat, holdout_mat = screen_material(card), holdout_material()
        ctx = Context(scene, width, height, card, screen_mat, holdout_mat)
        point = build(ctx)
        share = in_frame_share(ctx, point)
        os.makedirs(folder, exist_ok=True)
        if os.path.exists(stamp_path):
            os.remove(stamp_path)
        tmp = os.path.join(folder, "render.tmp.exr")
        scene.render.filepath = tmp
        result = bpy.ops.render.render(write_still=True)
        if "FINISHED" not in result or not os.path.isfile(tmp):
            raise RuntimeError(f"{name}: render failed")
        channels = exr_channels(tmp)
        missing = [c for c in TRUTH_CHANNELS + UV_CHANNELS if channels.get(c) != 2]
        if missing:
            raise RuntimeError(f"{name}: render has no 32-bit float {', '.join(missing)} "
                               f"(has {', '.join(sorted(channels))})")
        os.replace(tmp, exr)
        write_json(stamp_path, stamp)
        log(f"{name}: rendered in {time.monotonic() - start:.1f} s "
            f"({100 * share:.0f}% of the screen in the frame)")

    write_json(os.path.join(out, "scenes.json"), {
        "card": args.card,
        "width": width,
        "height": height,
        "samples": args.samples,
        "seed": args.seed,
        "pixel_filter": PIXEL_FILTERS[args.pixel_filter][1],
        "pixel_filter_width": args.filter_width,
        "blender": bpy.app.version_string,
        "scenes": entries,
    })
    log(f"{len(chosen)} scene{'s' if len(chosen) != 1 else ''} in "
        f"{time.monotonic() - start_all:.1f} s")


def run():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    try:
        main(argv)
    except ArgumentError as e:
        print(f"make_scenes: {e}", file=sys.stderr, flush=True)
        sys.exit(2)
    except (RuntimeError, OSError, ValueError) as e:
        print(f"make_scenes: {e}", file=sys.stderr, flush=True)
        sys.exit(1)
    except Exception as e:
        # Blender itself would print the trace and still exit with 0.
        where = traceback.extract_tb(e.__traceback__)[-1]
        print(f"make_scenes: {type(e).__name__}: {e} (line {where.lineno})",
              file=sys.stderr, flush=True)
        sys.exit(1)


run()

# Imports an FBX file into an empty Blender scene and checks what Blender
# made of it against a JSON file of expectations. Prints what it finds;
# any mismatch raises, so that Blender exits with code 1.
#
#   blender -b --factory-startup --python-exit-code 1 \
#       --python check_fbx.py -- file.fbx expect.json
#
# Expectations (every key optional):
#   "fps": scene frame rate
#   "bones": [{"name", "parent" (null for a top bone), "head": [x, y, z]}]
#       rest positions in the armature's space, which is the file's space
#   "meshes": [{"name", "vertices", "polygons", "groups": [names],
#               "weights": {"vertex index": {"group": weight}}}]
#   "actions": [{"name_contains", "bones": {"bone": {"frames": [...]}},
#                "rotations": [{"bone", "frame", "quaternion": [w, x, y, z]}]}]
#       Blender puts the file's time 0 at frame 1.
#   "objects": [{"name", "frame", "location": [x, y, z],
#                "rotation_degrees": [x, y, z]}]
#       an object's own (local) transform at that frame
#   "shapes": [{"mesh", "frame", "min": [x, y, z], "max": [x, y, z],
#               "points": {"vertex index": [x, y, z]}}]
#       the mesh as posed and skinned at that frame, in the armature's space

import json
import math
import sys

import bpy

TOL = 1e-4


def fail(msg):
    raise AssertionError(msg)


def close(a, b, tol=TOL):
    return len(a) == len(b) and all(abs(x - y) <= tol for x, y in zip(a, b))


def main():
    argv = sys.argv[sys.argv.index("--") + 1:]
    if len(argv) != 2:
        fail("usage: check_fbx.py -- file.fbx expect.json")
    path, expect_path = argv
    with open(expect_path) as f:
        expect = json.load(f)

    bpy.ops.wm.read_factory_settings(use_empty=True)
    result = bpy.ops.import_scene.fbx(filepath=path)
    if result != {'FINISHED'}:
        fail("import failed: %r" % (result,))

    scene = bpy.context.scene
    print("fps", scene.render.fps)
    if "fps" in expect and scene.render.fps != expect["fps"]:
        fail("fps %d, expected %d" % (scene.render.fps, expect["fps"]))

    armatures = [o for o in bpy.data.objects if o.type == 'ARMATURE']
    bones = {}
    for arm in armatures:
        for b in arm.data.bones:
            bones[b.name] = b
            print("bone", b.name, "parent", b.parent.name if b.parent else None,
                  "head", tuple(round(v, 5) for v in b.head_local))
    for eb in expect.get("bones", []):
        b = bones.get(eb["name"])
        if b is None:
            fail("bone %s missing (have %s)" % (eb["name"], sorted(bones)))
        parent = b.parent.name if b.parent else None
        if parent != eb["parent"]:
            fail("bone %s has parent %s, expected %s" % (b.name, parent, eb["parent"]))
        if not close(tuple(b.head_local), eb["head"]):
            fail("bone %s rests at %s, expected %s" % (b.name, tuple(b.head_local), eb["head"]))
    if "bones" in expect and len(bones) != len(expect["bones"]):
        fail("%d bones, expected %d" % (len(bones), len(expect["bones"])))

    meshes = {o.name: o for o in bpy.data.objects if o.type == 'MESH'}
    for name, o in meshes.items():
        print("mesh", name, "vertices", len(o.data.vertices), "polygons", len(o.data.polygons),
              "groups", [g.name for g in o.vertex_groups],
              "armature", [m.object.name for m in o.modifiers if m.type == 'ARMATURE' and m.object])
    for em in expect.get("meshes", []):
        o = meshes.get(em["name"])
        if o is None:
            fail("mesh %s missing (have %s)" % (em["name"], sorted(meshes)))
        if "vertices" in em and len(o.data.vertices) != em["vertices"]:
            fail("mesh %s has %d vertices" % (o.name, len(o.data.vertices)))
        if "polygons" in em and len(o.data.polygons) != em["polygons"]:
            fail("mesh %s has %d polygons" % (o.name, len(o.data.polygons)))
        if "groups" in em and sorted(g.name for g in o.vertex_groups) != sorted(em["groups"]):
            fail("mesh %s has groups %s" % (o.name, [g.name for g in o.vertex_groups]))
        if em.get("groups") and not any(m.type == 'ARMATURE' and m.object for m in o.modifiers):
            fail("mesh %s is not bound to an armature" % o.name)
        for vi, weights in em.get("weights", {}).items():
            v = o.data.vertices[int(vi)]
            got = {o.vertex_groups[g.group].name: g.weight for g in v.groups}
            if set(got) != set(weights) or any(abs(got[k] - w) > TOL for k, w in weights.items()):
                fail("mesh %s vertex %s weights %s, expected %s" % (o.name, vi, got, weights))

    actions = list(bpy.data.actions)
    for a in actions:
        print("action", a.name, "fcurves", len(a.fcurves), "range", tuple(a.frame_range))
    for ea in expect.get("actions", []):
        found = [a for a in actions if ea["name_contains"] in a.name]
        if not found:
            fail("no action named like %s (have %s)" % (ea["name_contains"], [a.name for a in actions]))
        a = found[0]
        for bone, eb in ea.get("bones", {}).items():
            curves = [fc for fc in a.fcurves if fc.data_path.startswith('pose.bones["%s"].' % bone)]
            if not curves:
                fail("action %s does not animate %s" % (a.name, bone))
            for fc in curves:
                frames = [round(k.co[0], 3) for k in fc.keyframe_points]
                if not close(frames, eb["frames"], 1e-3):
                    fail("%s[%d] keys at %s, expected %s" % (fc.data_path, fc.array_index, frames, eb["frames"]))
        for er in ea.get("rotations", []):
            path = 'pose.bones["%s"].rotation_quaternion' % er["bone"]
            q = []
            for i in range(4):
                fc = a.fcurves.find(path, index=i)
                if fc is None:
                    fail("no %s[%d]" % (path, i))
                q.append(fc.evaluate(er["frame"]))
            if not (close(q, er["quaternion"], 1e-3) or close([-x for x in q], er["quaternion"], 1e-3)):
                fail("%s at frame %s is %s, expected %s" % (er["bone"], er["frame"], q, er["quaternion"]))
    for eo in expect.get("objects", []):
        o = bpy.data.objects.get(eo["name"])
        if o is None:
            fail("object %s missing (have %s)" % (eo["name"], sorted(bpy.data.objects.keys())))
        scene.frame_set(eo["frame"])
        loc = tuple(o.location)
        rot = tuple(math.degrees(a) for a in o.rotation_euler)
        print("object", o.name, "frame", eo["frame"], "location", [round(x, 5) for x in loc],
              "rotation", [round(x, 4) for x in rot])
        if "location" in eo and not close(loc, eo["location"], 1e-4):
            fail("object %s at frame %s is at %s, expected %s" % (o.name, eo["frame"], loc, eo["location"]))
        if "rotation_degrees" in eo and not close(rot, eo["rotation_degrees"], 1e-3):
            fail("object %s at frame %s is turned %s, expected %s"
                 % (o.name, eo["frame"], rot, eo["rotation_degrees"]))
    for es in expect.get("shapes", []):
        o = meshes.get(es["mesh"])
        if o is None:
            fail("mesh %s missing (have %s)" % (es["mesh"], sorted(meshes)))
        scene.frame_set(es["frame"])
        to_space = armatures[0].matrix_world.inverted() if armatures else None
        evaluated = o.evaluated_get(bpy.context.evaluated_depsgraph_get())
        mesh = evaluated.to_mesh()
        points = []
        for v in mesh.vertices:
            p = evaluated.matrix_world @ v.co
            if to_space is not None:
                p = to_space @ p
            points.append(tuple(p))
        evaluated.to_mesh_clear()
        lo = [min(p[i] for p in points) for i in range(3)]
        hi = [max(p[i] for p in points) for i in range(3)]
        print("shape", o.name, "frame", es["frame"], "min", [round(x, 4) for x in lo],
              "max", [round(x, 4) for x in hi])
        if "min" in es and not close(lo, es["min"], 1e-3):
            fail("mesh %s at frame %s spans from %s, expected %s" % (o.name, es["frame"], lo, es["min"]))
        if "max" in es and not close(hi, es["max"], 1e-3):
            fail("mesh %s at frame %s spans to %s, expected %s" % (o.name, es["frame"], hi, es["max"]))
        for vi, at in es.get("points", {}).items():
            if not close(points[int(vi)], at, 1e-3):
                fail("mesh %s vertex %s at frame %s is at %s, expected %s"
                     % (o.name, vi, es["frame"], points[int(vi)], at))
    print("check_fbx: all expectations met")


main()

# Imports a model's FBX file into an empty Blender scene, animates two of its
# bones the way a modder would (each axis keyed on frames of its own), and
# exports the scene twice: with Blender's default FBX settings, and with the
# animation sampled at every frame (no simplification), which serves as the
# pose Blender had at each frame.
#
#   blender -b --factory-startup --python-exit-code 1 \
#       --python animate_fbx.py -- model.fbx default.fbx every_frame.fbx
#
# The scene runs at 60 frames per second, the rate of the G1A files.

import math
import sys

import bpy


def main():
    argv = sys.argv[sys.argv.index("--") + 1:]
    if len(argv) != 3:
        raise AssertionError("usage: animate_fbx.py -- model.fbx default.fbx every_frame.fbx")
    model, default_out, every_frame_out = argv

    bpy.ops.wm.read_factory_settings(use_empty=True)
    if bpy.ops.import_scene.fbx(filepath=model) != {'FINISHED'}:
        raise AssertionError("import failed")
    scene = bpy.context.scene
    scene.render.fps = 60
    scene.render.fps_base = 1.0
    scene.frame_start = 1
    scene.frame_end = 61

    arm = next(o for o in bpy.data.objects if o.type == 'ARMATURE')
    bones = arm.pose.bones

    # The middle bone: X turns early, Z late, Y holds a pose of its own, so
    # the three rotation curves keep keys on different frames.
    spine = bones["UnnamedBone#1"]
    spine.rotation_mode = 'XYZ'
    for frame, x in ((1, 0.0), (21, 50.0), (31, 50.0)):
        spine.rotation_euler[0] = math.radians(x)
        spine.keyframe_insert("rotation_euler", index=0, frame=frame)
    spine.rotation_euler[1] = math.radians(70.0)
    spine.keyframe_insert("rotation_euler", index=1, frame=1)
    for frame, z in ((1, 20.0), (31, 20.0), (61, -35.0)):
        spine.rotation_euler[2] = math.radians(z)
        spine.keyframe_insert("rotation_euler", index=2, frame=frame)

    # The top bone: rotates about one axis only and moves along another.
    head = bones["UnnamedBone#2"]
    head.rotation_mode = 'XYZ'
    for frame, y in ((1, 0.0), (41, 80.0)):
        head.rotation_euler[1] = math.radians(y)
        head.keyframe_insert("rotation_euler", index=1, frame=frame)
    for frame, z in ((11, 0.0), (51, 0.3)):
        head.location[2] = z
        head.keyframe_insert("location", index=2, frame=frame)

    scene.frame_set(1)
    if bpy.ops.export_scene.fbx(filepath=default_out) != {'FINISHED'}:
        raise AssertionError("export with the default settings failed")
    if bpy.ops.export_scene.fbx(filepath=every_frame_out, bake_anim_simplify_factor=0.0) != {'FINISHED'}:
        raise AssertionError("export at every frame failed")
    print("animate_fbx: exported")


main()

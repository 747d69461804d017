// Simplified Chinese texts of the page, entry for entry as in en-US. The one
// difference of shape: a seventh home.form.hint entry, the cluster flag's
// hint, which no view shows.
const zhCN = {
  exit: '确定要退出软件吗？',
  tray: {
    quit: '退出',
  },
  menu: [
    ['主机', 'redis服务器地址'],
    ['设置', '应用系统设置'],
    ['Github', 'https://github.com/keyvale/keyvale'],
  ],
  settings: ['设置', '语言', '版本', '主题'],
  actions: [
    '确定',
    '取消',
    '删除',
    '修改',
    '添加',
    '插入',
    '下载',
    '测试连接',
    '连接',
    '保存',
    '加载更多',
    '刷新',
    '查看',
    '查询',
    '重置',
    '更新',
    '安装',
  ],
  keyForm: {
    label: ['键名', '数据', '过期时间', '字段', '方向', 'Score', '成员'],
    msg: ['键是必须的', '数据是必须的', '字段是必须的', 'Score是必须的', '成员是必须的'],
  },
  home: {
    name: '主页',
    form: {
      label: ['名称', '地址', '端口', '数据库', '用户名', '密码', '是否集群'],
      hint: [
        '连接名称（必填）',
        '连接地址（必填）',
        '连接端口（非必填）',
        '数据库（非必填）',
        '用户名（非必填）',
        '密码（非必填）',
        '是否集群',
      ],
      rule: ['请输入名称', '请输入地址'],
    },
  },
  tabs: {
    tabName: ['状态', '数据'],
  },
  hostInfo: ['内存', '服务端', '状态', '详情', 'Key情况'],
  normal: ['数据库', '请选择一个键'],
  timeFormat: ['天', '时', '分', '秒', '毫秒', '永不过期'],
  table: ['数据', '操作', '键', 'Score', '成员'],
  tips: [
    '该数据类型尚不支持',
    '由于数据大于{size}，当前显示的是被截断的数据。你可以点击旁边的按钮下载原始数据',
    '当前键{key}未查询到',
    '确定要删除吗？',
    '共 {size} 条',
    '插入',
    '修改',
    '键 {key} 已经存在.',
    '操作成功.',
    '新连接',
    '下载成功，是否立即安装？',
  ],
  title: ['添加{type}类型键'],
  update: {
    title: '有新的版本更新',
    install: '立即安装',
  },
}

export default zhCN
